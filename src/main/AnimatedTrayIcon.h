#pragma once

#include "TrayIcon.h"

#include <QJsonObject>

class ProgressManager;

// The tray icon that animates while the total progress reports running work,
// that is any progress type but "HIDDEN".
class AnimatedTrayIcon : public TrayIcon {
    Q_OBJECT
public:
    AnimatedTrayIcon(
        ProgressManager* progressManager, QApplication* app, DPI* dpi, MainWindow* mainWindow, SettingsMenu* settingsMenu, QObject* parent);

    void onProgressUpdate(const QJsonObject& progress);
};
