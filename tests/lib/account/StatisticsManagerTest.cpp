/*
 * Checks the event log that StatisticsManager writes, line by line, in a private home. A test
 * writes a settings file, calls start(), triggers recorders and then forces the buffer out,
 * because records reach the file only when dumped. Each line is one JSON record, read back and
 * reduced to "group/event" for comparison. Recorded values come in pairs, the record itself and a
 * baseline for its group. Whether anything is written depends on the permission in the settings,
 * which tests can switch while the manager runs.
 */
#include "account/StatisticsManager.h"

#include "desktop/SettingsSeams.h"
#include "foundation/Build.h"
#include "foundation/Constants.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"
#include "support/InMemorySecretStore.h"
#include "support/PrivateHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace {

// Text that is not a JSON object gives an empty object, whose ids then show up as "/" in a
// comparison.
QJsonObject object(const QByteArray& json) { return QJsonDocument::fromJson(json).object(); }

// Group id and event id of a record, as "group/event".
QString name(const QJsonObject& record)
{
    return record.value("group").toObject().value("id").toString() + "/" + record.value("event").toObject().value("id").toString();
}

// A private home with a settings file, and the statistics manager over it.
class Statistics : public ::testing::Test {
protected:
    Statistics() { usePrivateHome(home.path()); }

    void start(const QByteArray& settingsJson)
    {
        // The file has to be complete and closed before SettingsManager reads it. A failed ASSERT
        // in this helper leaves only the helper, not the calling test.
        QFile file(home.filePath("settings.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(settingsJson);
        file.close();
        // The statistics manager keeps working with the settings passed to it, so before a second
        // start() the old one must be reset; otherwise it would outlive the settings replaced
        // here.
        settings = std::make_unique<SettingsManager>(home.filePath("settings.json"), nullptr, desktopSettingsSeams(&secrets));
        statistics = std::make_unique<StatisticsManager>("device", settings.get(), &progress, nullptr);
    }

    void allow(bool allowed)
    {
        // Goes through the settings and never touches the statistics manager directly, so its
        // reaction depends on it following the change by itself.
        settings->updateSettings([allowed](SelfSettings& s) { s.setAllowAnonymousStatistics(allowed); });
    }

    QString logPath() const { return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/statistics/events.log"; }

    QByteArray logText() const
    {
        QFile file(logPath());
        // The marker keeps a log that does not exist apart from one that is empty, which several
        // tests expect.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // The records written so far, after writing out the buffer.
    QList<QJsonObject> dumped()
    {
        // Without this, records still in the buffer would be missing. The result covers the whole
        // file, including earlier records.
        statistics->forcedDumpHVAnalytics(false);
        QList<QJsonObject> records;
        for (const QByteArray& line : logText().split('\n')) {
            if (!line.isEmpty())
                records << object(line);
        }
        return records;
    }

    // The records added by `action`, each with its baseline record.
    QList<QJsonObject> recordsOf(const std::function<void()>& action)
    {
        // The first dump writes out what was pending, such as the records of the start, so they
        // count as earlier ones. Cutting at that count works because dumps add to the end of the
        // log.
        const int before = dumped().size();
        action();
        return dumped().mid(before);
    }

    QTemporaryDir home;
    InMemorySecretStore secrets;
    ProgressManager progress { nullptr, 1000 };
    std::unique_ptr<SettingsManager> settings;
    // Declared last, so it is destroyed first, while the settings, the progress manager and the
    // folder it uses still exist.
    std::unique_ptr<StatisticsManager> statistics;
};

const QByteArray ALLOWED = R"({"statistics": {"allow": true}})";

} // namespace

TEST_F(Statistics, StartRecordsSettingsSystemAndPageAreasInOneSession)
{
    start(ALLOWED);
    EXPECT_EQ(statistics->getEventLogPath(), logPath());
    // The comma makes the dump run before the file is read, in one expression.
    const QByteArray text = (statistics->forcedDumpHVAnalytics(false), logText());
    // The last newline is cut off before splitting, since it would otherwise yield an empty extra
    // line. The check below it confirms that the removed character really was a newline.
    const QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
    ASSERT_TRUE(text.endsWith('\n'));
    // Seven settings and two system values with two records each make 18, and six page areas with
    // one record each bring it to 24.
    ASSERT_EQ(lines.size(), 24) << text.toStdString();

    QStringList names;
    for (const QByteArray& line : lines) {
        // QJsonObject keeps its keys sorted, so writing the parsed record out again gives the same
        // bytes only if the line was compact and in that order.
        const QJsonObject record = object(line);
        // One compact line, members in key order.
        EXPECT_EQ(QJsonDocument(record).toJson(QJsonDocument::Compact), line);
        EXPECT_EQ(record.value("session").toString(), lines.isEmpty() ? "" : object(lines.first()).value("session").toString());
        EXPECT_EQ(record.value("session").toString().size(), 12);
        EXPECT_EQ(record.value("build").toString(), Build::Version);
        EXPECT_EQ(record.value("recorder_version").toString(), "1");
        EXPECT_EQ(record.value("bucket").toString(), "-1");
        EXPECT_EQ(record.value("group").toObject().value("version").toString(), "1");
        EXPECT_TRUE(record.value("event").toObject().value("state").toBool());
        // The time is in milliseconds. A value in seconds would be near 1.7e9 and fall far below
        // this bound.
        EXPECT_GT(record.value("time").toDouble(), 1.5e12);
        names << name(record);
    }
    // The settings file only allows statistics, so the enabled and disabled values here are the
    // defaults of the other settings. A state is followed by its "invoked" baseline, while page
    // areas have only "registered".
    const QStringList expected {
        "ambrel.settings.autoupdate.self/enabled",
        "ambrel.settings.autoupdate.self/invoked",
        "ambrel.settings.autoupdate.all/disabled",
        "ambrel.settings.autoupdate.all/invoked",
        "ambrel.settings.global-hotkey/disabled",
        "ambrel.settings.global-hotkey/invoked",
        "ambrel.settings.rollback/enabled",
        "ambrel.settings.rollback/invoked",
        "ambrel.settings.autorun/enabled",
        "ambrel.settings.autorun/invoked",
        "ambrel.settings.shell-scripts/disabled",
        "ambrel.settings.shell-scripts/invoked",
        "ambrel.settings.custom-location/disabled",
        "ambrel.settings.custom-location/invoked",
        "statistics.ambrel.os.name/" + OSforStatistics,
        "statistics.ambrel.os.name/invoked",
        "statistics.ambrel.os.version/" + OSversionForStatistics,
        "statistics.ambrel.os.version/invoked",
        "ambrel.ui.projects/registered",
        "ambrel.ui.self.settings/registered",
        "ambrel.ui.self.tabs/registered",
        "ambrel.ui.tools/registered",
        "ambrel.ui.tools.settings/registered",
        "ambrel.ui.tools.whatsNew/registered",
    };
    EXPECT_EQ(names, expected);

    // Another run has a session of its own.
    StatisticsManager second("device", settings.get(), &progress, nullptr);
    second.forcedDumpHVAnalytics(false);
    // The first manager has nothing left to write, so 24 records of each run make 48, with the
    // second run's at the end.
    const QList<QJsonObject> records = dumped();
    ASSERT_EQ(records.size(), 48);
    EXPECT_NE(records.last().value("session"), records.first().value("session"));
}

TEST_F(Statistics, NothingIsRecordedWhileNotAllowedAndTheStartEmptiesTheLog)
{
    // No manager exists yet to create the folder, so the test has to do it before placing an old
    // log there.
    QDir().mkpath(QFileInfo(logPath()).absolutePath());
    QFile old(logPath());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("{\"left\":\"over\"}\n");
    old.close();

    // Empty settings carry no permission, and the absence of it must count as a refusal.
    start("{}");
    statistics->event_InstallTool("T", "1.0");
    statistics->event("page.group", "clicked", {});
    statistics->state_CustomSettingAtLeastOneTool(true);
    statistics->forcedDumpHVAnalytics(true);
    // The file must exist and be empty. The old line would show that the start kept it, and a new
    // one that a recorder or the dump ignored the missing permission.
    EXPECT_EQ(logText(), "");
}

// The log holds the session id and the ids of the user's tools: its owner's
// only, from the start on and through its rewrites, also where an older
// build had left it and its folder open.
TEST_F(Statistics, TheEventLogAndItsFolderAreTheOwnersOnly)
{
    // The mask keeps the bits of owner, group and others and drops the User bits, 0x0700, which Qt
    // adds for the current user and which would upset an exact comparison.
    const auto modeOf = [](const QString& path) { return QFileInfo(path).permissions() & 0x7077; };
    const QFileDevice::Permissions ownerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QFileDevice::Permissions ownerFolder = ownerFile | QFileDevice::ExeOwner;
    const QFileDevice::Permissions readable = ownerFile | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const QString folder = QFileInfo(logPath()).absolutePath();
    // The first pass lets the manager create folder and file itself; the second hands it both with
    // reading open to everyone, so that it must tighten existing permissions.
    for (const bool leftOpen : { false, true }) {
        SCOPED_TRACE(leftOpen);
        // Also clears the log of the previous pass, so that each pass begins without a folder.
        QDir(folder).removeRecursively();
        if (leftOpen) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(QFile::setPermissions(folder, readable | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther));
            // Opening and closing is enough to create an empty file, whose permissions are then
            // widened.
            QFile old(logPath());
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.close();
            ASSERT_TRUE(QFile::setPermissions(logPath(), readable));
        }
        start(ALLOWED);
        EXPECT_EQ(modeOf(folder), ownerFolder);
        EXPECT_EQ(modeOf(logPath()), ownerFile);
        // This writes the pending records and also proves there were some, so the check of the
        // permissions after it follows a real write.
        ASSERT_FALSE(dumped().isEmpty());
        EXPECT_EQ(modeOf(logPath()), ownerFile);
        allow(false); // empties the log
        EXPECT_EQ(logText(), "");
        EXPECT_EQ(modeOf(logPath()), ownerFile);
        // The next pass replaces the settings, so the manager that uses them has to go first.
        statistics.reset();
    }
}

TEST_F(Statistics, SwitchingOffDropsPendingRecordsAndSwitchingOnRecordsAtOnce)
{
    start(ALLOWED);
    statistics->event_UninstallTool("T", "1.0"); // still buffered
    // The log holds nothing straight after the switch, with no dump in between. The dump that
    // follows shows that the buffered "1.0" record was discarded and not just held back.
    allow(false);
    EXPECT_EQ(logText(), "");
    statistics->forcedDumpHVAnalytics(false);
    statistics->event_UninstallTool("T", "2.0");
    statistics->forcedDumpHVAnalytics(false);
    EXPECT_EQ(logText(), "");

    // No restart is needed for recording to resume on the same manager.
    allow(true);
    QStringList names;
    // Counting begins after the switch, so records that switching on may itself cause stay out of
    // the result. Only the "3.0" event and its baseline are left.
    for (const QJsonObject& record : recordsOf([this] { statistics->event_UninstallTool("T", "3.0"); }))
        names << name(record);
    EXPECT_EQ(names, QStringList({ "ambrel.tool.uninstall/T", "ambrel.tool.uninstall/registered" }));
}

TEST_F(Statistics, SettingsChangesRecordOnlyTheChangedRows)
{
    start(ALLOWED);
    // A copy, so it remains the same starting point for every row.
    const SelfSettings old = settings->getSettings();
    struct Case {
        const char* change;
        QStringList expected;
    };
    // Each row is applied to the old settings alone, not on top of the row before it. A history of
    // 1 turns rollback off, a change without a row of its own records nothing, and two changes at
    // once keep the row order of the start.
    const QList<Case> cases {
        { R"({"ui": {"hotkey": "Ctrl+Alt+A"}})", { "ambrel.settings.global-hotkey/enabled", "ambrel.settings.global-hotkey/invoked" } },
        { R"({"channel_rollback_max_history": 1})", { "ambrel.settings.rollback/disabled", "ambrel.settings.rollback/invoked" } },
        { R"({"statistics": {"allow": true}, "internal": {"enabled": true}})", {} },
        { R"({"install_location": "/opt/tools", "autostart": false})",
            { "ambrel.settings.autorun/disabled", "ambrel.settings.autorun/invoked", "ambrel.settings.custom-location/enabled",
                "ambrel.settings.custom-location/invoked" } },
    };
    for (const Case& c : cases) {
        // Only top-level keys are merged, and a nested object replaces the old one whole. That is
        // why the row with "statistics" repeats its "allow".
        QJsonObject json = old.toJson();
        const QJsonObject change = object(c.change);
        for (auto it = change.begin(); it != change.end(); ++it)
            json.insert(it.key(), it.value());
        QStringList names;
        // The handler is called directly with the new and the old settings. The stored settings
        // stay untouched, so recording remains allowed throughout.
        for (const QJsonObject& record : recordsOf([&] { statistics->onSettingsChange(SelfSettings(json), old); }))
            names << name(record);
        EXPECT_EQ(names, c.expected) << c.change;
    }
}

TEST_F(Statistics, TypedRecordersNameGroupEventAndData)
{
    start(ALLOWED);
    struct Case {
        std::function<void(StatisticsManager&)> record;
        QString group;
        QString eventId;
        QByteArray data;
    };
    // The data lists all that is recorded: the last two arguments of event_UpdateTool do not
    // appear in it. An update of the program itself shares the group of tool updates, with
    // "ambrel" as the event and the running build as "from". Success is written as text in the
    // extension records, and for patches it selects the group instead.
    const QList<Case> cases {
        { [](StatisticsManager& s) { s.event_InstallTool("IDEA", "201.1"); }, "ambrel.tool.install", "IDEA", R"({"build":"201.1"})" },
        { [](StatisticsManager& s) { s.event_InstallToolCancelled("IDEA", "201.1"); }, "ambrel.tool.install.cancelled", "IDEA",
            R"({"build":"201.1"})" },
        { [](StatisticsManager& s) { s.event_UninstallTool("IDEA", "201.1"); }, "ambrel.tool.uninstall", "IDEA", R"({"build":"201.1"})" },
        { [](StatisticsManager& s) { s.event_UpdateTool("IDEA", "201.1", "201.2", true, 3); }, "ambrel.tool.update", "IDEA",
            R"({"from":"201.1","to":"201.2"})" },
        { [](StatisticsManager& s) { s.event_UpdateToolCancelled("IDEA", "201.1", "201.2"); }, "ambrel.tool.update.cancelled", "IDEA",
            R"({"from":"201.1","to":"201.2"})" },
        { [](StatisticsManager& s) { s.event_UpdateLocalTool("IDEA", "201.1"); }, "ambrel.tool.reinstall", "IDEA", R"({"old":"201.1"})" },
        { [](StatisticsManager& s) { s.event_UpdateLocalToolCancelled("IDEA"); }, "ambrel.tool.reinstall.cancelled", "IDEA", "{}" },
        { [](StatisticsManager& s) { s.event_RollbackTool("IDEA", "201.2", "201.1"); }, "ambrel.tool.rollback", "IDEA",
            R"({"from":"201.2","to":"201.1"})" },
        { [](StatisticsManager& s) { s.event_DowngradeTool("IDEA", "201.2", "193.1"); }, "ambrel.tool.downgrade", "IDEA",
            R"({"from":"201.2","to":"193.1"})" },
        { [](StatisticsManager& s) { s.event_DowngradeToolCancelled("IDEA", "201.2", "193.1"); }, "ambrel.tool.downgrade.cancelled", "IDEA",
            R"({"from":"201.2","to":"193.1"})" },
        { [](StatisticsManager& s) { s.event_UpdateSelf("1.17.1"); }, "ambrel.tool.update", "ambrel",
            QByteArray(R"({"from":")") + Build::Version.toUtf8() + R"(","to":"1.17.1"})" },
        { [](StatisticsManager& s) { s.event_UpdateSelfCancelled("1.17.1"); }, "ambrel.tool.update.cancelled", "ambrel",
            QByteArray(R"({"from":")") + Build::Version.toUtf8() + R"(","to":"1.17.1"})" },
        { [](StatisticsManager& s) { s.event_PatchResult("IDEA", true); }, "ambrel.tool.patch.succeeded", "IDEA", "{}" },
        { [](StatisticsManager& s) { s.event_PatchResult("IDEA", false); }, "ambrel.tool.patch.failed", "IDEA", "{}" },
        { [](StatisticsManager& s) { s.event_ExtensionUsage("IDEA", "git", false, false); }, "ambrel.extension.checkout", "IDEA",
            R"({"protocol":"git","successful":"false"})" },
        { [](StatisticsManager& s) { s.event_ExtensionUsage("IDEA", "file", true, true); }, "ambrel.extension.open", "IDEA",
            R"({"protocol":"file","successful":"true"})" },
        { [](StatisticsManager& s) {
             // The general recorder passes group, event and data on as given, yet gets the same
             // count and baseline as the typed ones.
             s.event("page.group", "clicked", { { "tab", "tools" } });
         },
            "page.group", "clicked", R"({"tab":"tools"})" },
    };
    for (const Case& c : cases) {
        const QList<QJsonObject> records = recordsOf([&] { c.record(*statistics); });
        // Stops the test when a record is missing, since both are accessed by index below.
        ASSERT_EQ(records.size(), 2) << c.group.toStdString();
        const QJsonObject event = records[0].value("event").toObject();
        EXPECT_EQ(name(records[0]), c.group + "/" + c.eventId);
        EXPECT_EQ(event.value("count").toInt(), 1);
        // Comparing compact text also catches extra keys and values of another type, such as false
        // in place of "false".
        EXPECT_EQ(QJsonDocument(event.value("data").toObject()).toJson(QJsonDocument::Compact), c.data) << c.group.toStdString();
        EXPECT_EQ(records[0].value("group").toObject().value("version").toString(), "1");
        EXPECT_EQ(records[0].value("bucket").toString(), "-1");
        EXPECT_EQ(name(records[1]), c.group + "/registered");
    }

    // States and the empty operations.
    QStringList names;
    // All four calls run in one action, so two resulting records mean that the manual check and
    // the session calls added none. The state uses "invoked" as its baseline, unlike the events
    // above with "registered".
    for (const QJsonObject& record : recordsOf([this] {
             statistics->state_CustomSettingAtLeastOneTool(false);
             statistics->event_ManualCheckForUpdates();
             statistics->startSession();
             statistics->endSession();
         }))
        names << name(record);
    EXPECT_EQ(names,
        QStringList(
            { "ambrel.settings.tools.custom-settings-directories/disabled", "ambrel.settings.tools.custom-settings-directories/invoked" }));
}
