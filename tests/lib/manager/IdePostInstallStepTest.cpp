/*
 * Runs post-install steps through the manager's step runner and checks three things: what the
 * step's command saw, what is left on disk and what was logged. The fixture builds a temporary
 * home, a build folder with an options file beside it, and a script. Each test wraps a step in a
 * feed entry and hands it to the runner's apply. The script appends its first argument and the
 * options file to record.txt, so that file shows the options as they stood during the command, and
 * its absence shows that the command did not run.
 */
#include "ManagerWorld.h"

#include "manager/PostInstallStepRunner.h"
#include "manager/ToolActionContext.h"

#include "toolconfig/OstrandSettings.h"

#include "support/MessageRecorder.h"
#include "support/QtPrinters.h"
#include "support/ReadOnlyFolder.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

// The file's bytes, or a mark that it is not there.
QByteArray readOrMissing(const QString& path) { return QFile::exists(path) ? readFile(path) : QByteArray("<missing>"); }

class NoItems final : public LocalFeedItemsProvider {
public:
    QList<LocalFeedItem> getLocalDetectedFeed() const override { return {}; }
    QList<LocalFeedItem> getLocalInstalledFeed() const override { return {}; }
};

// The manager's step runner with the IDE settings hook, over one installed
// IDE build whose step command is a script that copies the channel JVM
// options file, as the command sees it, into a record.
class IdePostInstallStep : public ::testing::Test {
protected:
    IdePostInstallStep()
    {
        // The feed entry names its folders as $HOME/..., so HOME has to point into the temporary
        // directory before a step is applied.
        environment.set("HOME", dir.filePath("home").toUtf8());
        installDir = dir.filePath("root/apps/demo-ide/ch-0/1.0");
        QDir().mkpath(installDir);
        // The options file lies beside the build folder, as ch-0/1.0.vmoptions, so write access to
        // it depends on the channel folder ch-0.
        channelFile = installDir + ".vmoptions";
        writeFile(channelFile, "-Xmx1g\n-Dmine=1\n");
        writeFile(dir.filePath("home/democonfig/options/ide.xml"), "<application/>");
        writeFile(dir.filePath("record.sh"),
            "#!/bin/sh\n{ echo \"--- $1\"; cat '" + channelFile.toUtf8() + "'; } >> '" + dir.filePath("record.txt").toUtf8() + "'\n", true);
    }

    // The step commands here are scripts of their own: no registry.
    std::unique_ptr<PostInstallStepRunner> makeRunner()
    {
        // The runner is given the addresses of fixture members, so it must not outlive the
        // fixture.
        return std::make_unique<PostInstallStepRunner>(&channelSettings, nullptr, QList<ApplicationHandler*> { &ideSettings });
    }

    // Only the config and plugins paths get a default here. The failure test relies on
    // orva.log.path having none.
    LocalFeedItem installed(const QJsonObject& step) const
    {
        const QJsonObject platform { { "default_config_directories",
            QJsonObject { { "orva.config.path", "$HOME/democonfig" }, { "orva.plugins.path", "$HOME/democonfig/plugins" } } } };
        const QJsonObject entry { { "id", "demo-ide" }, { "version", "1.0" }, { "build", "1.0" }, { "ostrand_platform", platform },
            { "post_install", QJsonObject { { "steps", QJsonArray { step } } } } };
        return LocalFeedItem::localApplication(entry, installDir, installDir, "ch-0");
    }

    // The step carries one option and its command two, so a record shows in which order they are
    // added. The system folder is always asked for as a new one, while `copies` may be empty.
    QJsonObject step(const QString& id, const QJsonArray& copies) const
    {
        const QJsonObject command { { "executable", dir.filePath("record.sh") }, { "arguments", QJsonArray { "update", "$TEMP" } },
            { "ostrand", QJsonObject { { "additional_vmoptions_content", "-Dcommand=1\n-Xss4m" } } } };
        return { { "id", id }, { "commands", QJsonArray { command } },
            { "ostrand",
                QJsonObject { { "temporary_copy_directories", copies },
                    { "temporary_new_directories", QJsonArray { QJsonObject { { "name", "orva.system.path" } } } },
                    { "additional_vmoptions_content", "-Dstep=1" } } } };
    }

    QJsonArray copyConfig() const { return { QJsonObject { { "name", "orva.config.path" } } }; }

    QTemporaryDir dir;
    ScopedEnvironment environment;
    QString installDir;
    QString channelFile;
    ChannelSettingsManager channelSettings;
    LocalApplicationsHistoryHolder histories;
    NoItems items;
    // Declared after histories and items because it takes their addresses: they are built before
    // it and destroyed after it.
    OstrandSettings ideSettings { &histories, &items };
};

TEST_F(IdePostInstallStep, theStepRunsAgainstTemporaryFoldersAndTheFileComesBack)
{
    const auto runner = makeRunner();
    MessageRecorder log;
    const Result<void> result = runner->apply(installed(step("ostrand.plugins.update", copyConfig())), nullptr);
    ASSERT_TRUE(result.ok) << result.error.toStdString();

    const QStringList record = QString::fromUtf8(readOrMissing(dir.filePath("record.txt"))).split('\n', Qt::SkipEmptyParts);
    // Nine lines: the script's heading, the user's two options, three folder options, one from the
    // step and two from the command.
    ASSERT_EQ(record.size(), 9) << record.join('\n').toStdString();
    EXPECT_EQ(record.at(0), "--- update");
    EXPECT_EQ(record.mid(1, 2), QStringList({ "-Xmx1g", "-Dmine=1" }));
    const QString configLine = record.at(3);
    ASSERT_TRUE(configLine.startsWith("-Dorva.config.path=/")) << configLine.toStdString();
    // The temporary folder's name is not known beforehand, so it is taken from the first added
    // option: /t/x/orva.config.path gives /t/x. The other folders must then lie in the same place.
    const QString temp = QFileInfo(configLine.mid(QString("-Dorva.config.path=").size())).path();
    EXPECT_EQ(record.mid(3),
        QStringList({ "-Dorva.config.path=" + temp + "/orva.config.path", "-Dorva.system.path=" + temp + "/orva.system.path",
            "-Dorva.log.path=" + temp + "/orva.log.path", "-Dstep=1", "-Dcommand=1", "-Xss4m" }))
        << "the step's folders and options, then the command's";
    // The folder existed while the command ran and must be gone once apply has returned.
    EXPECT_FALSE(QFileInfo::exists(temp));

    EXPECT_EQ(readOrMissing(channelFile), QByteArray("-Xmx1g\n-Dmine=1\n"));
    EXPECT_EQ(log.count(QtInfoMsg, "\"" + temp + "/orva.log.path/orva.log\" contents"), 1);
}

TEST_F(IdePostInstallStep, aStepThatWouldReplaceTheUsersFolderFailsAndChangesNothing)
{
    writeFile(channelFile, "-Xmx1g\n-Dorva.config.path=/mine/config\n");
    const auto runner = makeRunner();
    const Result<void> result = runner->apply(installed(step("ostrand.plugins.update", copyConfig())), nullptr);
    ASSERT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Using custom directory for orva.config.path");
    EXPECT_EQ(readOrMissing(channelFile), QByteArray("-Xmx1g\n-Dorva.config.path=/mine/config\n"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("record.txt")));

    // The channel file still names a custom config folder, but this step asks only for
    // orva.log.path, so it fails on the missing default instead.
    const Result<void> missing = runner->apply(installed(step("x", { QJsonObject { { "name", "orva.log.path" } } })), nullptr);
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "Can't resolve required config directory orva.log.path for local item " + installDir);
}

TEST_F(IdePostInstallStep, aStepWhoseOptionsFileCannotBeWrittenFailsBeforeItsCommand)
{
    const QString channelFolder = QFileInfo(channelFile).path();
    // Walks up from ch-0 through demo-ide and apps to root. It stops at the temporary directory,
    // which the call after the loop covers.
    for (QString folder = channelFolder; folder != dir.path(); folder = QFileInfo(folder).path())
        makeReachable(folder);
    makeReachable(dir.path());
    const auto runner = makeRunner();
    Result<void> result;
    {
        // The guard lives only in this block, so the checks below and the removal of the fixture's
        // directory come after its end. That is why `result` is declared outside.
        ReadOnlyFolder readOnly(channelFolder);
        if (!readOnly.isEffective())
            GTEST_SKIP() << "permission bits are not enforced for this user";
        result = runner->apply(installed(step("x", {})), nullptr);
    }
    ASSERT_FALSE(result.ok);
    EXPECT_TRUE(result.error.contains(channelFile)) << result.error.toStdString();
    EXPECT_EQ(readFile(channelFile), QByteArray("-Xmx1g\n-Dmine=1\n"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("record.txt")));
}

TEST_F(IdePostInstallStep, pluginsListingsEndAtLinksBackUpTheTree)
{
    const QString plugins = installDir + ".plugins";
    writeFile(plugins + "/one/lib/one.jar", "jar");
    // The link leads from inside a plugin back to the plugins folder, so a listing that followed
    // it would go round in circles.
    ASSERT_TRUE(QFile::link(plugins, plugins + "/one/back"));
    const auto runner = makeRunner();
    MessageRecorder log;
    ASSERT_TRUE(runner->apply(installed(step("ostrand.plugins.update", QJsonArray())), nullptr).ok);

    const QStringList infos = log.messages(QtInfoMsg);
    const QString before = "Plugins directory \"" + plugins + "\" listing \"before update\" >>>";
    // The argument given as $TEMP appears in the title as %TEMP%, not as the real folder, which
    // keeps the text predictable.
    const QString after = "Plugins directory \"" + plugins + "\" listing \"after step ostrand.plugins.update command update %TEMP%\" >>>";
    ASSERT_EQ(infos.count(before), 1) << infos.join('\n').toStdString();
    ASSERT_EQ(infos.count(after), 1);
    const int start = infos.indexOf(before);
    // In the order the file system gives; the link is listed, not entered.
    QStringList listing = infos.mid(start + 1, 4);
    // Folders are marked with D, so "Done" is the folder "one". Deeper entries are indented
    // further, and spaces sort before letters, which puts the jar first.
    listing.sort();
    EXPECT_EQ(listing, QStringList({ "     one.jar", "  Dback", "  Dlib", "Done" }));
    // The closing line directly after the four entries proves that nothing else was listed, the
    // link's contents included.
    EXPECT_EQ(infos.at(start + 5), "Plugins directory \"" + plugins + "\" listing \"before update\" <<<");

    // Only a lower-case "plugin" in the step id asks for listings.
    MessageRecorder quiet;
    ASSERT_TRUE(runner->apply(installed(step("ostrand.Plugins.update", QJsonArray())), nullptr).ok);
    for (const QString& message : quiet.messages(QtInfoMsg))
        EXPECT_FALSE(message.startsWith("Plugins directory")) << message.toStdString();
}

} // namespace
