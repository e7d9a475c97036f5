/*
 * Tests how VelmarkInstaller registers suite builds by running the "setup.exe" of each build, here
 * a script that records its arguments. makeSuiteItem lays out a build, a handler such as
 * onApplicationInstalled is called, and the test then reads the recorded runs and the channel's
 * settings file, where "hive" and "active_build" hold the registration. ScopedPlatformOverride
 * makes the code take the platform for Windows while the script runs on the real system, which
 * must have /bin/sh. Without the override the handlers are expected to succeed without running
 * anything.
 */
#include "velmark/VelmarkInstaller.h"

#include "foundation/Logging.h"
#include "foundation/ProgressManager.h"
#include "inventory/ChannelSettingsManager.h"
#include "inventory/LocalFeedItemsProvider.h"
#include "support/MessageRecorder.h"
#include "support/ScopedPlatformOverride.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

const QString SUITE = QStringLiteral("vs-suite");

// The installed list is public so that tests can add builds after the installer has been given a
// pointer to this provider.
class StaticItems final : public LocalFeedItemsProvider {
public:
    QList<LocalFeedItem> getLocalDetectedFeed() const override { return {}; }
    QList<LocalFeedItem> getLocalInstalledFeed() const override { return installed; }
    QList<LocalFeedItem> installed;
};

} // namespace

// Suite channels in a temporary tools root whose builds hold a fixture
// "setup.exe": a shell script that appends its arguments, one per line and
// then "--", to a record and exits with the status in a file beside it.
class VelmarkInstallerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_temp.isValid()); }
    // The installer's progress objects go by deleteLater; they must go
    // before the progress manager that holds their state.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Writes the fixture installer for one build and lists the item in m_items, where it stays for
    // the whole test, even after an uninstall call. With velmark false the entry has no installer
    // arguments. The channel's settings file is not created here.
    LocalFeedItem makeSuiteItem(const QString& channelId, const QString& build, bool velmark = true)
    {
        QJsonObject entry {
            { "id", SUITE },
            { "version", "2026.1" },
            { "build", build },
            { "name", "Velmark Suite" },
            { "package", QJsonObject { { "type", "zip" }, { "command", "setup.exe" } } },
        };
        if (velmark) {
            entry.insert("velmark",
                QJsonObject {
                    { "first_install_arguments", QJsonArray { "/Install", "/Hive=%HIVE%", "/Root=%HIVE%-%HIVE%" } },
                    { "subsequent_install_arguments", QJsonArray { "/Reinstall", "/Hive=%HIVE%" } },
                    { "uninstall_arguments", QJsonArray { "/Uninstall", "/Hive=%HIVE%" } },
                });
        }
        const QString installDir = m_temp.filePath("tools/" + SUITE + "/" + channelId + "/" + build);
        // A run is recorded before the script exits, so failed runs show up as well. With no
        // status file cat fails and the script exits with 0.
        writeFile(installDir + "/setup.exe",
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + recordPath().toUtf8() + "'; done\necho -- >> '"
                + recordPath().toUtf8() + "'\nexit \"$(cat '" + statusPath().toUtf8() + "' 2>/dev/null || echo 0)\"\n");
        // Without the execute bit the system could not start the script.
        QFile::setPermissions(installDir + "/setup.exe", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const LocalFeedItem item = LocalFeedItem::localApplication(entry, installDir, installDir, channelId);
        m_items.installed << item;
        return item;
    }

    QString recordPath() const { return m_temp.filePath("installer-runs.txt"); }
    QString statusPath() const { return m_temp.filePath("installer-status.txt"); }
    void setInstallerStatus(int status) { writeFile(statusPath(), QByteArray::number(status)); }

    // One argument list per run so far.
    QList<QStringList> installerRuns() const
    {
        // A run counts once its "--" line is read. Empty lines are skipped and a "--" argument
        // would end a run early, so the arguments passed to the script must be neither.
        QList<QStringList> runs;
        QStringList current;
        for (const QString& line : QString::fromUtf8(readFile(recordPath())).split('\n', Qt::SkipEmptyParts)) {
            if (line == "--") {
                runs << current;
                current.clear();
            } else {
                current << line;
            }
        }
        return runs;
    }

    // The file is parsed anew at each call, so the result shows what has been saved and not what
    // the installer holds in memory.
    QJsonObject settingsOf(const LocalFeedItem& item) const
    {
        return QJsonDocument::fromJson(readFile(ChannelSettingsManager::getSettingsFile(item.getChannel()))).object();
    }

    // The last argument names a new log file in the logs folder.
    static void expectLogFileArgument(const QString& argument)
    {
        const QString prefix = "/LogFile=" + getLogsHome().absoluteFilePath("VelmarkInstaller-");
        EXPECT_TRUE(argument.startsWith(prefix)) << argument.toStdString();
        EXPECT_TRUE(QRegularExpression("^\\d{8}-\\d{6}\\.txt$").match(argument.mid(prefix.size())).hasMatch()) << argument.toStdString();
    }

    // The order matters: m_installer takes pointers to the three members above it, so it is built
    // last and destroyed first.
    QTemporaryDir m_temp;
    ChannelSettingsManager m_channelSettings;
    StaticItems m_items;
    ProgressManager m_progress { nullptr, 1000 };
    VelmarkInstaller m_installer { &m_channelSettings, &m_items, &m_progress };
};

TEST_F(VelmarkInstallerTest, FirstInstallRegistersWithTheChannelsHiveAndAnUpdateReRegisters)
{
    const ScopedPlatformOverride windows(OS::Platform::Windows);
    const LocalFeedItem first = makeSuiteItem("ch-0", "261.1.1");
    // The channel already has settings, so saving must add to them: "custom_name" and "other" have
    // to survive beside the new "hive" and "active_build".
    writeFile(ChannelSettingsManager::getSettingsFile(first.getChannel()), R"({"custom_name": "Mine", "velmark": {"other": 1}})");

    ASSERT_TRUE(m_installer.onApplicationInstalled(first).ok);
    QList<QStringList> runs = installerRuns();
    ASSERT_EQ(runs.size(), 1);
    // The first channel gets the empty hive, so "/Root=%HIVE%-%HIVE%" becomes "/Root=-", with both
    // placeholders replaced. The fourth argument is the log file, whose name contains the time and
    // is therefore checked by pattern.
    EXPECT_EQ(runs.at(0).mid(0, 3), QStringList({ "/Install", "/Hive=", "/Root=-" }));
    ASSERT_EQ(runs.at(0).size(), 4);
    expectLogFileArgument(runs.at(0).at(3));
    EXPECT_EQ(settingsOf(first),
        QJsonObject(
            { { "custom_name", "Mine" }, { "velmark", QJsonObject { { "other", 1 }, { "hive", "" }, { "active_build", "261.1.1" } } } }));

    // The same build again runs nothing.
    ASSERT_TRUE(m_installer.onApplicationInstalled(first).ok);
    EXPECT_EQ(installerRuns().size(), 1);

    const LocalFeedItem next = makeSuiteItem("ch-0", "261.2.2");
    // The change runs the old build's uninstall and then the new build's install, so 1 run becomes
    // 3. The new build gets "/Install" and not "/Reinstall", since after the uninstall no build is
    // registered.
    ASSERT_TRUE(m_installer.onApplicationChanged(next, first).ok);
    runs = installerRuns();
    ASSERT_EQ(runs.size(), 3);
    EXPECT_EQ(runs.at(1).mid(0, 2), QStringList({ "/Uninstall", "/Hive=" }));
    EXPECT_EQ(runs.at(2).mid(0, 3), QStringList({ "/Install", "/Hive=", "/Root=-" }));
    EXPECT_EQ(settingsOf(next).value("velmark").toObject().value("active_build"), "261.2.2");

    // Uninstalling a build that is not the registered one runs nothing.
    ASSERT_TRUE(m_installer.onApplicationUninstalled(first).ok);
    EXPECT_EQ(installerRuns().size(), 3);
    ASSERT_TRUE(m_installer.onApplicationUninstalled(next).ok);
    EXPECT_EQ(installerRuns().size(), 4);
    // An empty "active_build" means that no build of the channel is registered.
    EXPECT_EQ(settingsOf(next).value("velmark").toObject().value("active_build"), "");
}

TEST_F(VelmarkInstallerTest, LaterChannelsOfTheTypeGetTheFirstFreeHive)
{
    const ScopedPlatformOverride windows(OS::Platform::Windows);
    // The first channel has the empty hive; later ones get "Velmark" and a number that counts from
    // 0.
    const QStringList expected { "", "Velmark0", "Velmark1" };
    for (int channel = 0; channel < expected.size(); ++channel) {
        const LocalFeedItem item = makeSuiteItem(QStringLiteral("ch-%1").arg(channel), "261.1.1");
        ASSERT_TRUE(m_installer.onApplicationInstalled(item).ok);
        EXPECT_EQ(settingsOf(item).value("velmark").toObject().value("hive"), expected.at(channel));
        EXPECT_EQ(installerRuns().last().at(1), "/Hive=" + expected.at(channel));
    }
    // The placeholder is matched by case, and an empty argument is kept as an entry.
    EXPECT_EQ(VelmarkInstaller::prepareProcessArgs({ "a%HIVE%b%HIVE%", "%hive%", "" }, "H"), QStringList({ "aHbH", "%hive%", "" }));
}

TEST_F(VelmarkInstallerTest, AFailedRunKeepsTheEarlierRegistrationSoARetryRunsAgain)
{
    const ScopedPlatformOverride windows(OS::Platform::Windows);
    const LocalFeedItem first = makeSuiteItem("ch-0", "261.1.1");
    ASSERT_TRUE(m_installer.onApplicationInstalled(first).ok);
    const LocalFeedItem next = makeSuiteItem("ch-0", "261.2.2");

    setInstallerStatus(1);
    // This direct call leaves out the uninstall that onApplicationChanged runs first. Build
    // 261.1.1 is thus still registered, and "/Reinstall" is chosen.
    const Result<void> failed = m_installer.callVelmarkInstaller(next);
    ASSERT_FALSE(failed.ok);
    EXPECT_TRUE(failed.error.startsWith("Unable to run installer: ")) << failed.error.toStdString();
    EXPECT_EQ(settingsOf(next).value("velmark").toObject().value("active_build"), "261.1.1");
    EXPECT_EQ(installerRuns().last().first(), "/Reinstall");

    setInstallerStatus(0);
    ASSERT_TRUE(m_installer.callVelmarkInstaller(next).ok);
    // The three records are the first install, the failed run and the retry. As "active_build"
    // stayed at 261.1.1, the retry was not taken for a build already registered.
    EXPECT_EQ(installerRuns().size(), 3);
    EXPECT_EQ(settingsOf(next).value("velmark").toObject().value("active_build"), "261.2.2");
}

TEST_F(VelmarkInstallerTest, TheInstallerMustBeTheOnlyExecutable)
{
    const ScopedPlatformOverride windows(OS::Platform::Windows);
    const LocalFeedItem two = makeSuiteItem("ch-0", "261.1.1");
    // An empty file counts too, so its content does not matter to the check.
    writeFile(two.getInstallDir() + "/other.exe", "");
    const Result<void> tooMany = m_installer.onApplicationInstalled(two);
    ASSERT_FALSE(tooMany.ok);
    EXPECT_TRUE(tooMany.error.startsWith("Too many .exe files: ")) << tooMany.error.toStdString();
    EXPECT_TRUE(tooMany.error.contains("setup.exe") && tooMany.error.contains("other.exe")) << tooMany.error.toStdString();
    EXPECT_TRUE(tooMany.error.endsWith(" at " + two.getInstallDir()));

    const LocalFeedItem none = makeSuiteItem("ch-1", "261.1.1");
    QFile::remove(none.getInstallDir() + "/setup.exe");
    const Result<void> missing = m_installer.onApplicationInstalled(none);
    ASSERT_FALSE(missing.ok);
    // The list of names is empty, which leaves two blanks between the colon and "at".
    EXPECT_EQ(missing.error, "No .exe files:  at " + none.getInstallDir());
    EXPECT_EQ(installerRuns().size(), 0);
}

TEST_F(VelmarkInstallerTest, NothingRunsForOtherItemsOrOffWindows)
{
    const LocalFeedItem suite = makeSuiteItem("ch-0", "261.1.1");
    const LocalFeedItem next = makeSuiteItem("ch-0", "261.2.2");
    const LocalFeedItem plain = makeSuiteItem("ch-1", "261.1.1", false);
    {
        const ScopedPlatformOverride windows(OS::Platform::Windows);
        EXPECT_TRUE(m_installer.onApplicationInstalled(plain).ok);
        EXPECT_TRUE(m_installer.onApplicationChanged(plain, plain).ok);
        EXPECT_TRUE(m_installer.onApplicationUninstalled(plain).ok);
    }
    // The recorder starts after the calls for the plain item, so the messages counted below come
    // from the suite builds alone.
    MessageRecorder messages;
    EXPECT_TRUE(m_installer.onApplicationInstalled(suite).ok);
    EXPECT_TRUE(m_installer.onApplicationChanged(next, suite).ok);
    EXPECT_TRUE(m_installer.onApplicationUninstalled(next).ok);
    // Each of the three handlers logs one message. No override is active here, so the real
    // platform must not be Windows.
    EXPECT_EQ(messages.messages(QtInfoMsg).filter("runs on Windows only").size(), 3);
    EXPECT_EQ(installerRuns().size(), 0);
    // Two files cover all three items, as suite and next share "ch-0".
    EXPECT_FALSE(QFileInfo::exists(ChannelSettingsManager::getSettingsFile(suite.getChannel())));
    EXPECT_FALSE(QFileInfo::exists(ChannelSettingsManager::getSettingsFile(plain.getChannel())));
}
