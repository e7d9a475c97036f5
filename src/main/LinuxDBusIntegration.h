#pragma once

#include "foundation/Notifications.h"

#include <QDBusConnection>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class ToolManagement;
class MainWindow;
class ProgressManager;
class SettingsMenu;
class TrayIcon;

// The notification host of the Linux desktop, over the session bus: messages
// become desktop notifications (each replacing the previous one while it is
// still shown), and the program's launcher entry shows the number of
// available updates and the total progress of running actions. The window is
// shown through the tray icon when there is one.
class LinuxDBusIntegration : public QObject, public Notifications {
    Q_OBJECT
public:
    LinuxDBusIntegration(ToolManagement* applicationManager, ProgressManager* progressManager, SettingsMenu* settingsMenu,
        TrayIcon* trayIcon, MainWindow* mainWindow);

    // Performed on the main thread; a call from another thread is queued there
    // and returns at once.
    void showInfoMessage(const QString& text) override;
    void showErrorMessage(const QString& text) override;
    void showWindow() override;

    // Returns at once: the notifications go to the service one after
    // another, each naming the one before it to replace, while the main
    // thread goes on (a busy service would otherwise hold the window and the
    // page up for as long as it takes to answer).
    void showNotification(const QString& title, const QString& icon, const QString& body);
    void sendDBusSignalToLauncherEntry(const QVariantMap& properties);
    void updateCounter();
    void updateProgress(const QJsonObject& progress);

private:
    ToolManagement* m_applicationManager;
    ProgressManager* m_progressManager;
    SettingsMenu* m_settingsMenu;
    TrayIcon* m_trayIcon;
    MainWindow* m_mainWindow;
    // Sends the first waiting notification, unless one is on its way.
    void sendNextNotification();

    quint32 m_lastNotificationId = 0;
    // Title, icon and body of each notification not yet sent.
    QList<QStringList> m_waitingNotifications;
    bool m_notificationOnItsWay = false;
    QDBusConnection m_bus;
};
