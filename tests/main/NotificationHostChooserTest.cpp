/*
 * Runs NotificationHostChooser through a table of platforms and desktops and checks which
 * notification host it returns, which tray icon it makes beside or as that host, and whether it
 * warns. The host is recognised by its dynamic type and by where its show request sends the
 * window. New tray icons are found by comparing the application object's children before and after
 * the choice, so each row has to clean up what it made.
 */
#include "NotificationHostChooser.h"

#include "AnimatedTrayIcon.h"
#include "LinuxDBusIntegration.h"
#include "NoTrayNotifications.h"
#include "ShellDoubles.h"

#include "support/MessageRecorder.h"
#include "support/ScopedPlatformOverride.h"

#include <gtest/gtest.h>

namespace {

using Desktop = NotificationHostChooser::Desktop;

const QString NO_TRAY_WARNING = QStringLiteral("Couldn't detect any system tray on this system.");

QString kindOf(Notifications* host)
{
    if (dynamic_cast<LinuxDBusIntegration*>(host))
        return QStringLiteral("bus");
    // Asked before the plain TrayIcon, because an animated icon is a TrayIcon as well and would
    // otherwise be reported as plain.
    if (dynamic_cast<AnimatedTrayIcon*>(host))
        return QStringLiteral("animated tray");
    if (dynamic_cast<TrayIcon*>(host))
        return QStringLiteral("plain tray");
    if (dynamic_cast<NoTrayNotifications*>(host))
        return QStringLiteral("no tray");
    return QStringLiteral("unknown");
}

// The tray icons that the application object owns.
QList<TrayIcon*> trayIcons() { return qApp->findChildren<TrayIcon*>(QString(), Qt::FindDirectChildrenOnly); }

// MenuWorld is a base and not a member, so its window, menu, progress and manager exist before the
// chooser takes their addresses and outlive it.
class NotificationHostChooserTest : public ::testing::Test, protected MenuWorld {
protected:
    NotificationHostChooserTest()
        : MenuWorld(QStringLiteral("host-settings.json"))
        , chooser(qApp, nullptr, &window, &menu, &progress, &manager)
    {
    }

    NotificationHostChooser chooser;
};

} // namespace

TEST_F(NotificationHostChooserTest, HostPerPlatformAndDesktop)
{
    // The desktop's flags are, in order: tray present, GNOME Shell, animation off. On Linux the
    // second flag rules out a tray icon even if the first is set, while the macOS row with the
    // same flags still gets one. The bus stays the host in all Linux rows; a tray icon beside it
    // only changes "default" to "near".
    const struct {
        const char* name;
        OS::Platform platform;
        Desktop desktop;
        QString host;
        // The kind of tray icon made, if any.
        QString trayIcon;
        // Where the host's show request puts the window.
        QString shown;
        int noTrayWarnings;
    } cases[] = {
        { "Linux, GNOME Shell", OS::Platform::Linux, { true, true, false }, "bus", "", "default", 0 },
        { "Linux, tray, animation off", OS::Platform::Linux, { true, false, true }, "bus", "plain tray", "near", 0 },
        { "Linux, tray", OS::Platform::Linux, { true, false, false }, "bus", "animated tray", "near", 0 },
        { "Linux, no tray", OS::Platform::Linux, { false, false, false }, "bus", "", "default", 0 },
        { "Windows, tray", OS::Platform::Windows, { true, false, false }, "animated tray", "animated tray", "near", 0 },
        { "Windows, tray, animation off", OS::Platform::Windows, { true, false, true }, "plain tray", "plain tray", "near", 0 },
        { "Windows, no tray", OS::Platform::Windows, { false, false, false }, "no tray", "", "default", 1 },
        { "macOS, tray", OS::Platform::Mac, { true, true, false }, "animated tray", "animated tray", "near", 0 },
        { "macOS, no tray", OS::Platform::Mac, { false, false, false }, "no tray", "", "default", 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<TrayIcon*> traysBefore = trayIcons();
        Notifications* host = nullptr;
        {
            // The platform and the log recorder are limited to the choice itself, so only its
            // warnings are counted.
            const ScopedPlatformOverride platform(c.platform);
            const MessageRecorder log;
            host = chooser.choose(c.desktop);
            EXPECT_EQ(log.count(QtWarningMsg, NO_TRAY_WARNING), c.noTrayWarnings);
        }
        EXPECT_EQ(kindOf(host), c.host);

        QList<TrayIcon*> madeTrays = trayIcons();
        for (TrayIcon* tray : traysBefore)
            madeTrays.removeAll(tray);
        ASSERT_LE(madeTrays.size(), 1);
        EXPECT_EQ(madeTrays.isEmpty() ? QString() : kindOf(madeTrays.first()), c.trayIcon);

        // The window is shared by all rows, so requests of the previous row have to go first.
        window.requests.clear();
        host->showWindow();
        EXPECT_EQ(window.requests, QStringList { c.shown });

        // The tray icon as host is among the made icons; delete it only once.
        if (!madeTrays.contains(dynamic_cast<TrayIcon*>(host)))
            delete dynamic_cast<QObject*>(host);
        // Deleting an icon also takes it off the application object, which leaves the next row a
        // clean start.
        qDeleteAll(madeTrays);
    }
}
