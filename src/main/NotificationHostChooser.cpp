/*
 * Turns the facts of the desktop and the platform constant into one notification host, built from
 * the collaborators kept by the constructor. The facts come in as a parameter, so the choice
 * itself never asks the system for them. Both the Linux branch and the other one get their tray
 * icon from makeTrayIcon().
 */
#include "NotificationHostChooser.h"

#include "AnimatedTrayIcon.h"
#include "LinuxDBusIntegration.h"
#include "NoTrayNotifications.h"
#include "TrayIcon.h"
#include "foundation/OS.h"

#include <QApplication>
#include <QDebug>

NotificationHostChooser::Desktop NotificationHostChooser::Desktop::current(bool trayAvailable)
{
    // Only the variable's presence counts: an empty value or 0 also disables the animation.
    return Desktop { trayAvailable, OS::isLinuxGnomeShell, qEnvironmentVariableIsSet("HALVORN_AMBREL_NO_ANIMATED_ICON") };
}

NotificationHostChooser::NotificationHostChooser(QApplication* app, DPI* dpi, MainWindow* mainWindow, SettingsMenu* settingsMenu,
    ProgressManager* progress, ToolManagement* applicationManager)
    : m_app(app)
    , m_dpi(dpi)
    , m_mainWindow(mainWindow)
    , m_settingsMenu(settingsMenu)
    , m_progress(progress)
    , m_applicationManager(applicationManager)
{
}

Notifications* NotificationHostChooser::choose(const Desktop& desktop) const
{
    if (OS::isLinux) {
        // GNOME Shell shows no tray icons; the bus integration does without.
        TrayIcon* trayIcon = desktop.trayAvailable && !desktop.gnomeShell ? makeTrayIcon(desktop) : nullptr;
        auto* integration = new LinuxDBusIntegration(m_applicationManager, m_progress, m_settingsMenu, trayIcon, m_mainWindow);
        // The constructor gets no parent, so ownership passes to the application here; the other
        // hosts receive it as their last argument.
        integration->setParent(m_app);
        return integration;
    }
    if (desktop.trayAvailable)
        return makeTrayIcon(desktop);
    qWarning() << "Couldn't detect any system tray on this system.";
    return new NoTrayNotifications(m_mainWindow, m_app);
}

TrayIcon* NotificationHostChooser::makeTrayIcon(const Desktop& desktop) const
{
    if (desktop.animatedIconDisabled) {
        qInfo() << "Disabling animated icon";
        return new TrayIcon(m_app, m_dpi, m_mainWindow, m_settingsMenu, m_app);
    }
    return new AnimatedTrayIcon(m_progress, m_app, m_dpi, m_mainWindow, m_settingsMenu, m_app);
}
