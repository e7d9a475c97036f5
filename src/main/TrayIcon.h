#pragma once

#include "TrayIconTheme.h"
#include "foundation/Notifications.h"

#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

class DPI;
class MainWindow;
class QAction;
class QApplication;
class QMenu;
class SettingsMenu;

// The program's icon in the desktop's system tray. A click shows the hidden
// window near the icon, or hides the shown one; its menu opens the window
// ("Open") and carries the settings menu's commands. Messages become
// balloons. The window's state is inferred from the times of its last show
// and its last hide, whatever caused them.
class TrayIcon : public QObject, public Notifications {
    Q_OBJECT
public:
    TrayIcon(QApplication* app, DPI* dpi, MainWindow* mainWindow, SettingsMenu* settingsMenu, QObject* parent);

    // Performed on the main thread, like every host's operations.
    void showWindow() override;
    void showInfoMessage(const QString& text) override;
    void showErrorMessage(const QString& text) override;
    // Sets the icon at rest, or the next animation frame while animating.
    void updateIcons();

protected:
    // Milliseconds since the epoch; tests put a clock of their own in place.
    virtual qint64 currentTimeMs() const;
    bool isAnimating() const { return m_animationTimer.isActive(); }
    void startAnimation();
    void stopAnimation();

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void markShown(qint64 now);
    void markHidden(qint64 now);
    void showMessage(const QString& text, int displayMs);

    MainWindow* m_mainWindow;
    QSystemTrayIcon* m_trayIcon;
    QMenu* m_menu;
    QAction* m_openAction;
    DPI* m_dpi;
    QTimer m_animationTimer;
    TrayIconTheme m_theme;
    int m_frameIndex = 0;
    qint64 m_lastHideTime = 0;
    qint64 m_lastShowTime = 0;
};
