/*
 * Moves the install folder of a running manager and checks what the desktop entry and the launcher
 * script say at the moment the move is reported done. A settings update sets off settingsChanged,
 * which hands the new folder to the feed; the feed moves the tools and has the links rewritten
 * through its refresh callback. The finish signal is caught on the thread that emits it, so the
 * snapshot shows whether the links were rewritten before the report and not just some time later.
 */
#include "support/ManagerWorld.h"

#include "desktop/OSLinksLinux.h"
#include "desktop/OSShellLauncherConflictsResolver.h"
#include "desktop/OSShellLaunchers.h"
#include "desktop/OSShellLaunchersScriptNameResolver.h"
#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QMutex>

#include <gtest/gtest.h>

namespace {

const QString NEWEST = QStringLiteral("261.2300.15");

// The lines of an entry or script that name a path of the install tree.
QStringList linesNaming(const QString& text, const QString& root)
{
    // Lines keep their order and full text, so a failing check can print the offending one; a text
    // without the root gives an empty list.
    QStringList lines;
    for (const QString& line : text.split('\n')) {
        if (line.contains(root))
            lines << line;
    }
    return lines;
}

} // namespace

// The real desktop-entry and script writers in front of the manager, and the
// settings reaching the install tree as the program wires them.
TEST(ToolLinksAfterMove, EntriesAndScriptsPointIntoTheNewFolderWhenTheMoveIsReportedDone)
{
    ManagerWorld world;
    const QString bin = world.dir.filePath("home/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(
        world.settings->saveSettings(QJsonObject { { "shell_scripts", QJsonObject { { "enabled", true }, { "location", bin } } } }).ok);
    const QString applications = world.dir.filePath("home/.local/share/applications");
    OSLinksLinux links(applications, &world.channelSettingsManager);
    OSShellLaunchersScriptNameResolver names(&world.channelSettingsManager);
    OSShellLauncherConflictsResolver conflicts(&world.holder, &names);
    OSShellLaunchers launchers(world.settings.get(), &names, &conflicts);
    world.osLinks = &links;
    world.firstHandlers = { &links, &launchers };
    const Result<void> started = world.start();
    ASSERT_TRUE(started.ok) << started.error.toStdString();
    ASSERT_TRUE(world.installTool("demo-ide", NEWEST));

    const QString entry = applications + "/halvorn-demo-ide.desktop";
    const QString script = bin + "/demo-ide";
    const QString oldRoot = world.dir.filePath("root/");
    // Both files must name the old folder first, or finding no old path after the move would prove
    // nothing.
    ASSERT_FALSE(linesNaming(readTextFile(entry), oldRoot).isEmpty());
    ASSERT_FALSE(linesNaming(readTextFile(script), oldRoot).isEmpty());

    // The feed has no link writers of its own here; this callback is how a move reaches the
    // manager's hooks.
    world.feed->setLinksRefresh([&world] { world.manager->bulkUpdateOSLinks(); });
    QObject receiver;
    // Written on the mover's thread, the moment it reports done.
    QMutex seenLock;
    QStringList seenWhenDone;
    // Copies under the lock, since the polling test thread and the mover's thread share the list.
    const auto seen = [&] {
        const QMutexLocker locker(&seenLock);
        return seenWhenDone;
    };
    // With the receiver as context the slot runs on the test's thread, even when the change is
    // signalled from another one.
    QObject::connect(world.settings.get(), &SettingsManager::settingsChanged, &receiver,
        [&world](SelfSettings, SelfSettings) { world.feed->onSettingsChange(world.settings.get(), world.local.get()); });
    QObject::connect(
        world.settings.get(), &SettingsManager::modalActionFinished, &receiver,
        [&] {
            // Filters by the world's folder, which holds both the old and the new root, so a stale
            // line is caught as well. The files are read before the lock is taken, which keeps the
            // poller from waiting on disk access.
            const QStringList lines = linesNaming(readTextFile(entry) + readTextFile(script), world.dir.path());
            const QMutexLocker locker(&seenLock);
            seenWhenDone = lines;
        },
        Qt::DirectConnection);

    const QString newRoot = world.dir.filePath("moved/");
    world.settings->updateSettings([&newRoot](SelfSettings& s) { s.setApplicationInstallDirectory(newRoot); });
    // The report alone is not enough: the feed must also have left its moving state before the
    // files are read again.
    ASSERT_TRUE(waitUntil([&] { return !seen().isEmpty() && !world.feed->isMoving(); }, 60000));

    for (const QString& line : seen())
        EXPECT_TRUE(line.contains(newRoot) && !line.contains(oldRoot)) << line.toStdString();
    // Exec and Icon are checked apart, because one rewritten line would be enough to make the list
    // non-empty.
    EXPECT_FALSE(linesNaming(readTextFile(entry), newRoot).filter("Exec=").isEmpty()) << readTextFile(entry).toStdString();
    EXPECT_FALSE(linesNaming(readTextFile(entry), newRoot).filter("Icon=").isEmpty()) << readTextFile(entry).toStdString();
    EXPECT_FALSE(linesNaming(readTextFile(script), newRoot).isEmpty()) << readTextFile(script).toStdString();
}
