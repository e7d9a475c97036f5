#pragma once

class ToolManagement;
class DPI;
class MainWindow;
class Notifications;
class ProgressManager;
class QApplication;
class SettingsMenu;
class TrayIcon;

// Makes the object that shows the program's messages and brings up its
// window. On Linux that is the session-bus integration, with a tray icon
// where the desktop shows one; elsewhere the tray icon itself, or message
// boxes when there is no tray.
class NotificationHostChooser {
public:
    // The facts of the desktop that the choice depends on.
    struct Desktop {
        bool trayAvailable = false;
        bool gnomeShell = false;
        bool animatedIconDisabled = false;

        // The running desktop, with the tray's presence as asked at start-up.
        static Desktop current(bool trayAvailable);
    };

    NotificationHostChooser(QApplication* app, DPI* dpi, MainWindow* mainWindow, SettingsMenu* settingsMenu, ProgressManager* progress,
        ToolManagement* applicationManager);

    // A new host; tray icons it makes belong to the application object.
    Notifications* choose(const Desktop& desktop) const;

private:
    TrayIcon* makeTrayIcon(const Desktop& desktop) const;

    QApplication* m_app;
    DPI* m_dpi;
    MainWindow* m_mainWindow;
    SettingsMenu* m_settingsMenu;
    ProgressManager* m_progress;
    ToolManagement* m_applicationManager;
};
