/*
 * Installs a demo tool through the manager and checks the Windows start menu shortcut that
 * results, while the test itself runs on another system. WindowsFlagsDuringHooks stands between
 * the manager and OSLinksWindows: it passes each hook on with the platform flags switched for just
 * that call. The test reads the link as a text file and at the end calls the uninstall hook itself
 * to see the link go.
 */
#include "ManagerWorld.h"

#include "desktop/OSLinksWindows.h"
#include "support/ScopedPlatformOverride.h"
#include "support/TestFiles.h"
#include "support/Win32IntegrationTestBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

const QString NEWEST = QStringLiteral("261.2300.15");

QString windowsPath(QString path) { return path.replace(QLatin1Char('/'), QLatin1Char('\\')); }

// The demo feeds carry Linux packages only, so the install itself runs under
// this system's flags; the shortcut handler sees the Windows flags while its
// hooks run.
class WindowsFlagsDuringHooks : public ApplicationHandler {
public:
    // The handler only borrows the pointer, so the links object must outlive it.
    explicit WindowsFlagsDuringHooks(OSLinksWindows* links)
        : m_links(links)
    {
    }

    Result<void> onApplicationInstalled(const LocalFeedItem& item) override
    {
        // The override is undone when the method returns, so the rest of the install goes on under
        // this system's flags. The result is passed back unchanged.
        const ScopedPlatformOverride windows(OS::Platform::Windows);
        return m_links->onApplicationInstalled(item);
    }
    Result<void> onApplicationChanged(const LocalFeedItem& item, const LocalFeedItem& previous) override
    {
        const ScopedPlatformOverride windows(OS::Platform::Windows);
        return m_links->onApplicationChanged(item, previous);
    }
    Result<void> onApplicationRemoved(const LocalFeedItem& item) override
    {
        const ScopedPlatformOverride windows(OS::Platform::Windows);
        return m_links->onApplicationRemoved(item);
    }
    Result<void> onApplicationUninstalled(const LocalFeedItem& item) override
    {
        const ScopedPlatformOverride windows(OS::Platform::Windows);
        return m_links->onApplicationUninstalled(item);
    }
    Result<void> onApplicationRefresh(const LocalFeedItem& item) override
    {
        const ScopedPlatformOverride windows(OS::Platform::Windows);
        return m_links->onApplicationRefresh(item);
    }

private:
    OSLinksWindows* const m_links;
};

} // namespace

TEST(WindowsShortcutInstall, InstallingADemoToolCreatesItsStartMenuShortcut)
{
    ManagerWorld world;
    Win32IntegrationTestBackend backend;
    OSLinksWindows links(QStringLiteral("Halvorn Ambrel"), &world.channelSettingsManager);
    WindowsFlagsDuringHooks handler(&links);
    // The links and the handler are set before start(), so that they are in place when the tool is
    // installed.
    world.osLinks = &links;
    world.firstHandlers = { &handler };
    const Result<void> started = world.start();
    ASSERT_TRUE(started.ok) << started.error.toStdString();

    ASSERT_TRUE(world.installTool("demo-ide", NEWEST));
    const QString installDir = world.channelDir("demo-ide", "ch-0") + "/" + NEWEST;
    // Rebuilds the installed item from the feed file in its folder, as the uninstall hook called
    // below needs one.
    const QJsonObject entry = QJsonDocument::fromJson(readFile(LocalFeedItem::getFeedItemFile(installDir))).object();
    const LocalFeedItem item = LocalFeedItem::localApplication(entry, installDir, installDir, "ch-0");

    const QString link = world.dir.filePath("home/.local/share/applications/Halvorn Ambrel/Demo IDE.lnk");
    const QString launcher = installDir + "/" + item.getFeedItem().getPackageType().getCommand();
    ASSERT_TRUE(QFileInfo::exists(launcher));
    // The link holds two lines: the target with backslashes, then the tool's full name and
    // version.
    EXPECT_EQ(
        QString::fromUtf8(readFile(link)), windowsPath(launcher) + "\n" + item.getFeedItem().getPresentableFullNameAndVersion() + "\n");
    // The build folder records the link relative to the menu folder and without ".lnk".
    EXPECT_EQ(readFile(installDir + "/.symlink"), QByteArray("Halvorn Ambrel/Demo IDE"));

    // This call does not go through the wrapper, so the flags are switched here, after the item
    // and the launcher path were worked out without them.
    const ScopedPlatformOverride windows(OS::Platform::Windows);
    ASSERT_TRUE(links.onApplicationUninstalled(item).ok);
    EXPECT_FALSE(QFileInfo::exists(link));
}
