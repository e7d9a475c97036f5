#include "AnimatedTrayIcon.h"

#include "foundation/ProgressManager.h"

AnimatedTrayIcon::AnimatedTrayIcon(
    ProgressManager* progressManager, QApplication* app, DPI* dpi, MainWindow* mainWindow, SettingsMenu* settingsMenu, QObject* parent)
    : TrayIcon(app, dpi, mainWindow, settingsMenu, parent)
{
    connect(progressManager, &ProgressManager::progressUpdate, this, &AnimatedTrayIcon::onProgressUpdate);
}

void AnimatedTrayIcon::onProgressUpdate(const QJsonObject& progress)
{
    // Case-sensitive on purpose: only the progress manager's own key name
    // stops the animation.
    if (progress.value(QStringLiteral("type")).toString() != QLatin1String("HIDDEN"))
        startAnimation();
    else
        stopAnimation();
}
