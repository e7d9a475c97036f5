/*
 * Installs demo tools with the real OSLinksLinux handler and inspects what it leaves on the
 * desktop: the entry, the icon, the note of the entry's path and the refresh of the icon caches.
 * Entries are compared key by key and also given to desktop-file-validate, which has to be on the
 * machine. The stub for the icon caches logs its arguments, so a test can tell the runs of an
 * uninstall from earlier ones. Stub, PATH and handler are all in place before the world starts.
 */
#include "support/ManagerWorld.h"
#include "support/TestFiles.h"

#include "desktop/OSLinksLinux.h"
#include "foundation/DesktopUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

const QString NEWEST = QStringLiteral("261.2300.15");

// Empty when the validator accepts the file, otherwise its output and exit code, so that a failed
// comparison prints the reason. A validator that can't be started is reported as one that did not
// finish.
QString validationErrors(const QString& path)
{
    QProcess validator;
    validator.setProcessChannelMode(QProcess::MergedChannels);
    validator.start(QStringLiteral("desktop-file-validate"), { path });
    if (!validator.waitForFinished(30000))
        return QStringLiteral("desktop-file-validate did not finish");
    // Only the exit code decides: what the validator prints alongside a code of 0 is dropped and
    // fails no test.
    if (validator.exitStatus() == QProcess::NormalExit && validator.exitCode() == 0)
        return QString();
    return QString::fromUtf8(validator.readAll()) + QStringLiteral(" (exit code %1)").arg(validator.exitCode());
}

// The manager's stack with the real desktop-entry handler in front of the
// recording handlers and a recording "update-icon-caches" first on PATH.
class ToolDesktopEntry : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString stubFolder = world.dir.filePath("stub-bin");
        ASSERT_TRUE(QDir().mkpath(stubFolder));
        iconCacheLog = stubFolder + "/runs.txt";
        QFile stub(stubFolder + "/update-icon-caches");
        ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
        // Each run appends one line with its arguments joined by spaces, so a run with -f alone
        // gives the line "-f".
        stub.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + iconCacheLog.toUtf8() + "'\n");
        // Closing writes out what is still buffered, so the script is complete before anything can
        // run it.
        stub.close();
        ASSERT_TRUE(stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The old PATH stays behind the stub's folder, so the other programs are still found.
        world.environment.set("PATH", stubFolder.toUtf8() + ':' + qgetenv("PATH"));

        applications = world.dir.filePath("home/.local/share/applications");
        links = std::make_unique<OSLinksLinux>(applications, &world.channelSettingsManager);
        // The same object serves as the world's osLinks and as its first handler. The fixture owns
        // it; the world gets plain pointers.
        world.osLinks = links.get();
        world.firstHandlers = { links.get() };
        const Result<void> started = world.start();
        ASSERT_TRUE(started.ok) << started.error.toStdString();
    }

    QStringList iconCacheRuns() const { return QString::fromUtf8(readFile(iconCacheLog)).split('\n', Qt::SkipEmptyParts); }

    // Reads the item from the feed file saved with the build and not from the model, so no refresh
    // is needed. It expects the newest build in ch-0, where a first install goes.
    LocalFeedItem installedItem(const QString& type) const
    {
        const QString installDir = world.channelDir(type, "ch-0") + "/" + NEWEST;
        const QJsonObject entry = QJsonDocument::fromJson(readFile(LocalFeedItem::getFeedItemFile(installDir))).object();
        return LocalFeedItem::localApplication(entry, installDir, installDir, "ch-0");
    }

    ManagerWorld world;
    QString iconCacheLog;
    QString applications;
    std::unique_ptr<OSLinksLinux> links;
};

} // namespace

TEST_F(ToolDesktopEntry, InstallingADemoToolWritesItsEntryAndUninstallingRemovesIt)
{
    ASSERT_TRUE(world.installTool("demo-ide", NEWEST));
    const LocalFeedItem item = installedItem("demo-ide");
    // In spite of its name, .symlink is a text file that holds the path of the entry.
    const QString entryPath = QString::fromUtf8(readFile(item.getInstallDir() + "/.symlink"));
    EXPECT_EQ(entryPath, applications + "/halvorn-demo-ide.desktop");

    const QByteArray text = readFile(entryPath);
    // Without a line break at the end, the split below gives no empty key after the last one.
    EXPECT_FALSE(text.endsWith('\n'));
    QStringList keys;
    // mid(1) leaves out the group header, which has no "=" to cut at.
    for (const QByteArray& line : text.split('\n').mid(1))
        keys << QString::fromUtf8(line.left(line.indexOf('=')));
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    // The list is compared in order, so the keys must also be written alphabetically.
    EXPECT_EQ(keys, QStringList({ "Categories", "Comment", "Exec", "Icon", "Name", "StartupWMClass", "Terminal", "Type", "Version" }));
    const Result<QMap<QString, QString>> entry = parseDesktopFile(entryPath);
    ASSERT_TRUE(entry.ok);
    EXPECT_EQ(entry.value.value("StartupWMClass"), "halvorn-demo-ide");
    // The quotes keep a path with spaces in one piece; %f is where the desktop puts the file to
    // open.
    EXPECT_EQ(entry.value.value("Exec"), "\"" + item.getInstallDir() + "/bin/demo-ide.sh\" %f");
    // Qt has one hex digit each for owner, user, group and others, so 0x7744 is the mode 744. The
    // user digit repeats the owner's because the test owns the file.
    EXPECT_EQ(QFileInfo(entryPath).permissions() & 0x7777, QFile::Permissions(0x7744));
    EXPECT_EQ(validationErrors(entryPath), QString());

    const QString iconPath = world.channelDir("demo-ide", "ch-0") + "/.icon.svg";
    EXPECT_EQ(entry.value.value("Icon"), iconPath);
    const QString iconUrl = item.getFeedItem().getIconUrl();
    ASSERT_TRUE(iconUrl.startsWith("data:image/svg+xml;base64,"));
    // 26 is the length of the prefix checked above, so what is decoded starts right after the
    // comma.
    EXPECT_EQ(readFile(iconPath), QByteArray::fromBase64(iconUrl.mid(26).toLatin1()));
    EXPECT_TRUE(readFile(iconPath).startsWith("<svg"));

    // The user uninstalls the tool from the window.
    world.refreshModel();
    // Runs made before the uninstall are counted here and skipped below.
    const int runsBefore = iconCacheRuns().size();
    world.manager->uninstallApplication(world.localTool("demo-ide", "ch-0"));
    ASSERT_TRUE(world.waitUntilIdle());
    EXPECT_EQ(world.notifications.errors(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(world.channelDir("demo-ide", "ch-0")));
    // The entry lies outside the channel's folder, so deleting the tool's files alone would leave
    // it behind.
    EXPECT_FALSE(QFileInfo::exists(entryPath));
    EXPECT_EQ(iconCacheRuns().mid(runsBefore), QStringList { "-f" });
}

TEST_F(ToolDesktopEntry, TheToolWithoutAWindowClassIsNamedAfterItsDisplayName)
{
    ASSERT_TRUE(world.installTool("demo-ops", NEWEST));
    const QString entryPath = applications + "/Demo Ops.desktop";
    EXPECT_EQ(readFile(installedItem("demo-ops").getInstallDir() + "/.symlink"), entryPath.toUtf8());
    const Result<QMap<QString, QString>> entry = parseDesktopFile(entryPath);
    ASSERT_TRUE(entry.ok) << entry.error.toStdString();
    // The key is not left out for such a tool: it gets a general value, while the file name comes
    // from the display name.
    EXPECT_EQ(entry.value.value("StartupWMClass"), "halvorn-ide");
    EXPECT_EQ(entry.value.value("Name"), "Demo Ops");
    EXPECT_EQ(validationErrors(entryPath), QString());
}
