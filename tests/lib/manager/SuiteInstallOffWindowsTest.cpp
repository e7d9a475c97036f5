/*
 * Takes one tool through install, update and uninstall with VelmarkInstaller in front of the
 * world's other handlers, and checks that the installer leaves no trace off Windows. The package
 * is built on the fly and carries a setup.exe that would write to a record file if it ran. The
 * older build is published first, so that the full feed published afterwards makes the newest
 * build an update. The proof is what stays absent, the record file and the settings section,
 * together with the count of one log line.
 */
#include "support/ManagerWorld.h"

#include "support/MessageRecorder.h"
#include "velmark/VelmarkInstaller.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

const QString SUITE = QStringLiteral("demo-lite");
const QString OLDER = QStringLiteral("261.1200.7");
const QString NEWEST = QStringLiteral("261.2300.15");
// Looked for as a part of the info messages, so what the log puts around the sentence doesn't
// matter, but its wording does.
const QString OFF_WINDOWS_LINE = QStringLiteral("the Visual Studio extension installer runs on Windows only, no actions taken");

// A package of the suite: its launcher and an installer that records each
// run into `record`. Empty when tar fails.
QByteArray suitePackage(const QString& folder, const QString& record)
{
    // tar runs with -C on the parent folder, so this name becomes the single top-level folder of
    // the archive.
    const QString root = folder + "/demo-lite";
    QDir().mkpath(root + "/bin");
    // setup.exe is a shell script in spite of its name: off Windows an unwanted run would then
    // succeed and leave its arguments in `record`, where a real Windows program would fail to
    // start and leave nothing to find.
    const QList<QPair<QString, QByteArray>> files {
        { root + "/bin/demo-lite.sh", "#!/bin/sh\n" },
        { root + "/setup.exe", "#!/bin/sh\necho \"$@\" >> '" + record.toUtf8() + "'\n" },
    };
    for (const auto& file : files) {
        QFile out(file.first);
        // A short write counts as a failure too.
        if (!out.open(QIODevice::WriteOnly) || out.write(file.second) != file.second.size())
            return {};
        // tar stores the mode bits, so the execute permission has to be set before packing.
        out.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Both files are closed by now, each QFile having gone out of scope at the end of its turn, so
    // tar reads their full contents.
    QProcess tar;
    tar.start("tar", { "-czf", folder + "/suite.tar.gz", "-C", folder, "demo-lite" });
    if (!tar.waitForFinished(30000) || tar.exitCode() != 0)
        return {};
    QFile packed(folder + "/suite.tar.gz");
    return packed.open(QIODevice::ReadOnly) ? packed.readAll() : QByteArray();
}

} // namespace

// Off Windows a suite item installs, updates and uninstalls like any tool;
// its installer never runs and its channel settings gain nothing.
TEST(SuiteInstallOffWindows, InstallUpdateAndUninstallRunNoInstallerAndLeaveTheSettings)
{
    ManagerWorld world;
    WorldItems items(&world);
    VelmarkInstaller installer(&world.channelSettingsManager, &items, &world.progress);
    world.firstHandlers = { &installer };
    const Result<void> started = world.start();
    ASSERT_TRUE(started.ok) << started.error.toStdString();

    const QString record = world.dir.filePath("setup-runs.txt");
    const QByteArray package = suitePackage(world.dir.filePath("suite-package"), record);
    ASSERT_FALSE(package.isEmpty());
    ASSERT_TRUE(world.publisher.putFile("packages/demo-lite-suite.tar.gz", package));
    QJsonObject feed = world.demoFeedWith(SUITE, [&](QJsonObject& entry) {
        // value() gives a copy, so the package is edited apart and put back into the entry below.
        QJsonObject packageObject = entry.value("package").toObject();
        packageObject.insert("url", world.publisher.url("/packages/demo-lite-suite.tar.gz").toString());
        // Size and checksum come from the bytes just built: the archive holds file times, so its
        // hash differs from run to run and can't be a constant.
        packageObject.insert("size", package.size());
        packageObject.insert("checksums",
            QJsonArray { QJsonObject { { "alg", "sha-256" },
                { "value", QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex()) } } });
        entry.insert("package", packageObject);
        entry.insert("velmark",
            QJsonObject { { "first_install_arguments", QJsonArray { "/Install", "/Hive=%HIVE%" } },
                { "uninstall_arguments", QJsonArray { "/Uninstall", "/Hive=%HIVE%" } } });
    });
    // The demo patches fit the demo packages only.
    feed.remove("patches");
    // First without the newest build, which then comes as the update.
    QJsonObject olderFeed = feed;
    QJsonArray olderEntries;
    for (const QJsonValue& entry : feed.value("entries").toArray()) {
        // Drops the one pair of suite and newest build: demo-lite 261.1200.7 stays, and so would a
        // 261.2300.15 of another tool.
        if (entry.toObject().value("id").toString() != SUITE || entry.toObject().value("build").toString() != NEWEST)
            olderEntries << entry;
    }
    olderFeed.insert("entries", olderEntries);
    ASSERT_TRUE(world.publishFeed(olderFeed).ok);

    MessageRecorder log;
    ASSERT_TRUE(world.installTool(SUITE, OLDER)) << world.notifications.errors().join("\n").toStdString();
    ASSERT_TRUE(QFileInfo::exists(world.channelDir(SUITE, "ch-0") + "/" + OLDER + "/setup.exe"));
    // This snapshot serves twice: it must lack the installer's section now, and the settings must
    // still equal it after the update.
    const QJsonObject settingsAfterInstall = world.channelSettings(SUITE, "ch-0");
    EXPECT_FALSE(settingsAfterInstall.contains(VelmarkInstaller::SETTINGS_SECTION));

    ASSERT_TRUE(world.publishFeed(feed).ok);
    // updateApplication() is handed the tool as the model shows it, so the model takes in the new
    // feed first.
    world.refreshModel();
    world.manager->updateApplication(world.localTool(SUITE, "ch-0"));
    ASSERT_TRUE(world.waitUntilIdle());
    EXPECT_TRUE(world.buildsOnDisk(SUITE, "ch-0").contains(NEWEST));
    EXPECT_EQ(world.historyActions(SUITE, "ch-0"), (QStringList { "install", "update" }));
    EXPECT_EQ(world.channelSettings(SUITE, "ch-0"), settingsAfterInstall);

    world.manager->uninstallApplication(world.localTool(SUITE, "ch-0"));
    ASSERT_TRUE(world.waitUntilIdle());
    EXPECT_TRUE(world.buildsOnDisk(SUITE, "ch-0").isEmpty());

    EXPECT_EQ(world.notifications.errors(), QStringList());
    // The script creates the record on its first run, so a missing file means that none of the
    // three actions started it.
    EXPECT_FALSE(QFileInfo::exists(record));
    // Counting the lines shows that the handler was really called: one that was skipped would pass
    // the checks above as well.
    int offWindowsLines = 0;
    for (const QString& message : log.messages(QtInfoMsg))
        offWindowsLines += message.contains(OFF_WINDOWS_LINE) ? 1 : 0;
    EXPECT_EQ(offWindowsLines, 3) << "install, update and uninstall";
}
