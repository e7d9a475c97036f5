/*
 * Drives the manager's settings actions as the page would, with JSON objects taken from the model,
 * and checks the files, hooks, signals and notifications that result. Settings of one tool live in
 * a file in its channel folder, while the order of the tools is kept in the program's own
 * settings. The fixture starts a world with four recording section providers and one installed
 * tool, then clears the hook log so that a test sees what its own calls caused. Several tests make
 * a write fail by putting a folder where the settings file belongs.
 */
#include "ManagerWorld.h"

#include "foundation/SettingsModelSectionProvider.h"
#include "support/MessageRecorder.h"
#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

const QString BUILD = QStringLiteral("261.2300.15");

// A section provider that records what it is handed and fails when told to.
class RecordingSection : public SettingsModelSectionProvider {
public:
    // The log is borrowed and shared by all providers of the fixture, so it shows the order of
    // calls across them as well as their content.
    RecordingSection(const QString& name, QStringList* log, bool fails)
        : m_name(name)
        , m_log(log)
        , m_fails(fails)
    {
    }
    QString sectionName() const override { return m_name; }
    Result<std::optional<QJsonObject>> generateModelSettingsSection(const LocalFeedItem&) override
    {
        // Success with no section: these providers add nothing to the model.
        return valueResult(std::optional<QJsonObject>());
    }
    Result<void> applyModelSettingsSection(const QJsonObject& section, const LocalFeedItem& item) override
    {
        *m_log << m_name + " " + item.getChannelId() + " " + QString::fromUtf8(QJsonDocument(section).toJson(QJsonDocument::Compact));
        // The call is logged before it fails, so a refused section still shows that it was handed
        // over.
        if (m_fails)
            return errorResult(m_name + " refused");
        return valueResult();
    }

private:
    const QString m_name;
    QStringList* const m_log;
    const bool m_fails;
};

class ToolSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The providers have to be in place before the start. Their order here is the order in
        // which sections are applied.
        world.sectionProviders = { &ostrand, &velmark, &scripts, &names };
        const Result<void> started = world.start();
        ASSERT_TRUE(started.ok) << started.error.toStdString();
        ASSERT_TRUE(world.installTool("demo-ide", BUILD));
        // The install has run hooks of its own; without this they would count in the tests'
        // expected logs.
        world.handlerEvents.clear();
    }

    QString settingsFile(const QString& type, const QString& channel) const
    {
        return world.channelDir(type, channel) + "/.channel.settings.json";
    }

    // The world registers two recording hooks, "first" and "second", so one refresh of a tool adds
    // two lines here.
    QStringList refreshHooks() const
    {
        QStringList refreshes;
        for (const QString& line : world.handlerLog()) {
            if (line.contains(" refresh "))
                refreshes << line;
        }
        return refreshes;
    }

    // A tool of the maker installed by hand: the detection finds it through
    // its desktop entry, its build file and the product code of its feed entry.
    void installByHand(const QString& type, const QString& code)
    {
        // The feed entry gets the product code first, since detection can match the build file
        // only to a code it knows.
        ASSERT_TRUE(world
                        .publishFeed(world.demoFeedWith(type,
                            [&](QJsonObject& entry) {
                                QJsonObject platform = entry.value("ostrand_platform").toObject();
                                platform.insert("product_code", code);
                                entry.insert("ostrand_platform", platform);
                            }))
                        .ok);
        const QString folder = world.dir.filePath("opt/" + type);
        QDir().mkpath(folder + "/bin");
        QFile launcher(folder + "/bin/" + type + ".sh");
        ASSERT_TRUE(launcher.open(QIODevice::WriteOnly));
        launcher.write("#!/bin/sh\n");
        launcher.close();
        QFile build(folder + "/build.txt");
        ASSERT_TRUE(build.open(QIODevice::WriteOnly));
        // For demo-lite this writes "DL-261.2300.15": the product code, a dash and the build.
        build.write((code + "-" + BUILD).toUtf8());
        build.close();
        const QString applications = world.dir.filePath("home/.local/share/applications");
        QDir().mkpath(applications);
        QFile entry(applications + "/" + type + ".desktop");
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        // The quoted Exec path leads detection to the launcher, and from there to the folder that
        // holds build.txt.
        entry.write(
            ("[Desktop Entry]\nType=Application\nStartupWMClass=halvorn-" + type + "\nExec=\"" + launcher.fileName() + "\" %f\n").toUtf8());
        entry.close();
        // Detection happens while the model is rebuilt, so the tool can be looked up only after
        // this.
        world.refreshModel();
    }

    ManagerWorld world;
    QStringList sectionLog;
    // This provider and custom_names refuse, the two between them accept. A failure thus comes
    // both before a section that must still be applied and at the very end.
    RecordingSection ostrand { "ostrand_platform", &sectionLog, true };
    RecordingSection velmark { "velmark", &sectionLog, false };
    RecordingSection scripts { "shell_scripts", &sectionLog, false };
    RecordingSection names { "custom_names", &sectionLog, true };
};

TEST_F(ToolSettings, SavingStoresThePageObjectAndRefreshesTheToolEvenWhenNothingChanged)
{
    const QJsonObject settings { { "install_automatically", true }, { "note", "kept as sent" } };
    world.manager->saveChannelSettings(world.localTool("demo-ide", "ch-0"), settings);
    // The page object replaces the stored one whole: the unknown "note" stays, and keys that were
    // there before but are not in it are gone.
    EXPECT_EQ(world.channelSettings("demo-ide", "ch-0"), settings);
    // The refresh runs as a task after the save returns, so the hook log is complete only once no
    // task is left.
    ASSERT_TRUE(world.waitUntilNoTaskRuns());
    EXPECT_EQ(refreshHooks(), (QStringList { "first refresh demo-ide ch-0", "second refresh demo-ide ch-0" }));

    // The same object again: the file stays as it is, the hooks run again.
    const QDateTime written = QFileInfo(settingsFile("demo-ide", "ch-0")).lastModified();
    world.manager->saveChannelSettings(world.localTool("demo-ide", "ch-0"), settings);
    ASSERT_TRUE(world.waitUntilNoTaskRuns());
    EXPECT_EQ(QFileInfo(settingsFile("demo-ide", "ch-0")).lastModified(), written);
    // Two hooks for each of the two saves.
    EXPECT_EQ(refreshHooks().size(), 4);
    EXPECT_EQ(world.notifications.errors(), QStringList());
}

TEST_F(ToolSettings, AToolTheModelNoLongerHasOrADetectedToolIsRefused)
{
    QJsonObject gone = world.localTool("demo-ide", "ch-0");
    QJsonObject item = gone.value("feed_item").toObject();
    // Only the install path differs, while id and channel still name an installed tool. The
    // refusal shows that those two are not enough to find it.
    item.insert("system-install-path", world.channelDir("demo-ide", "ch-5") + "/" + BUILD);
    gone.insert("feed_item", item);
    const QJsonObject before = world.channelSettings("demo-ide", "ch-0");

    world.manager->saveChannelSettings(gone, { { "x", 1 } });
    world.manager->applySettingsModel(gone, { { "velmark", QJsonObject() } });
    world.manager->renameApplication(gone, "Mine");
    world.manager->reorderSubitems(gone, {});
    EXPECT_FALSE(world.manager->openUserVmOptionsFile(gone).ok);
    // One message for each of the five calls, the failed opening included.
    EXPECT_EQ(world.notifications.errors(), QVector<QString>(5, "Item not found").toList());
    EXPECT_TRUE(sectionLog.isEmpty());
    EXPECT_EQ(world.channelSettings("demo-ide", "ch-0"), before);

    installByHand("demo-lite", "DL");
    // A detected tool has no channel of its own; its id is "LOCAL" and the build, here
    // "LOCAL261.2300.15".
    const QJsonObject detected = world.localTool("demo-lite", "LOCAL" + BUILD);
    ASSERT_TRUE(detected.value("feed_item").toObject().value("system-channel").toString().startsWith("LOCAL"))
        << QJsonDocument(detected).toJson().toStdString();
    const QString folder = world.dir.filePath("opt/demo-lite");
    // Hidden entries are listed too, because a settings file would start with a dot.
    const QStringList filesBefore = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Drops what the detection itself may have logged, so the check for no refresh covers the
    // three calls below.
    world.handlerEvents.clear();
    world.manager->saveChannelSettings(detected, { { "install_automatically", true } });
    world.manager->renameApplication(detected, "Mine");
    world.manager->reorderSubitems(detected, { QJsonObject { { "feed_item", QJsonObject { { "system-app-path", "/x" } } } } });
    ASSERT_TRUE(world.waitUntilNoTaskRuns());
    // Skips the five messages from above. The three calls add just one between them.
    EXPECT_EQ(world.notifications.errors().mid(5), QStringList { "Failed to update feed item settings. No settings for detected items!" });
    EXPECT_TRUE(refreshHooks().isEmpty());
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), filesBefore);
}

TEST_F(ToolSettings, TheSettingsModelGoesToEachSectionsProviderAndTheModelIsRebuiltEvenWhenAllFail)
{
    QList<ModelUpdateReason> reasons;
    QObject::connect(world.modelSignals.get(), &ApplicationManagerModelSignals::onModelUpdated,
        [&reasons](ModelUpdateReason reason) { reasons << reason; });
    MessageRecorder log;
    // Velmark is skipped because its value is no object, and "unknown" because no provider has
    // that name. The other three are applied although the first one refuses.
    world.manager->applySettingsModel(world.localTool("demo-ide", "ch-0"),
        { { "ostrand_platform", QJsonObject { { "data_location", "/data" } } }, { "velmark", "not an object" },
            { "shell_scripts", QJsonObject { { "enabled", false } } }, { "custom_names", QJsonObject() },
            { "unknown", QJsonObject { { "a", 1 } } } });
    // This is the providers' order and not that of the object, whose keys Qt sorts and which would
    // put custom_names first.
    EXPECT_EQ(sectionLog,
        (QStringList {
            R"(ostrand_platform ch-0 {"data_location":"/data"})", R"(shell_scripts ch-0 {"enabled":false})", "custom_names ch-0 {}" }));
    const QStringList critical = log.messages(QtCriticalMsg);
    // Refusals go to the log with the section's name and the provider's reason; the last check of
    // this test shows that the user is not notified.
    EXPECT_EQ(critical,
        (QStringList { "Unable to apply section settings ostrand_platform : ostrand_platform refused",
            "Unable to apply section settings custom_names : custom_names refused" }));
    ASSERT_TRUE(world.waitUntilNoTaskRuns());
    EXPECT_TRUE(reasons.contains(CHANNEL_SETTINGS_UPDATED));

    // Only failing sections, and sections that are no objects: still rebuilt, nothing shown.
    sectionLog.clear();
    reasons.clear();
    // An array and a null are passed over like the string before, which leaves one provider to
    // call, and that one fails.
    world.manager->applySettingsModel(world.localTool("demo-ide", "ch-0"),
        { { "ostrand_platform", QJsonObject() }, { "velmark", QJsonArray() }, { "shell_scripts", QJsonValue() } });
    EXPECT_EQ(sectionLog, QStringList { "ostrand_platform ch-0 {}" });
    ASSERT_TRUE(world.waitUntilNoTaskRuns());
    EXPECT_TRUE(reasons.contains(CHANNEL_SETTINGS_UPDATED));
    EXPECT_EQ(world.notifications.errors(), QStringList());
}

TEST_F(ToolSettings, AutomaticUpdatesOfAllToolsAreWrittenIntoEveryInstalledChannel)
{
    ASSERT_TRUE(world.installTool("demo-lite", BUILD));
    // A channel whose settings lack the key and hold others.
    for (const LocalFeedItem& item : world.local->getLocalInstalledFeed()) {
        if (item.getApplicationType() == "demo-lite") {
            // Saving replaces the object, so the channel is left without install_automatically and
            // the update below has to add the key.
            ASSERT_TRUE(world.channelSettingsManager.saveChannelSettings(item, { { "custom_name", "Lite" } }).ok);
        }
    }

    world.manager->setAutoUpdateAllTools(false);
    for (const QString type : { "demo-ide", "demo-lite" })
        EXPECT_EQ(world.channelSettings(type, "ch-0").value("install_automatically"), QJsonValue(false)) << type.toStdString();
    // The flag is merged into the stored settings; other keys survive.
    EXPECT_EQ(world.channelSettings("demo-lite", "ch-0").value("custom_name"), "Lite");

    // A channel that cannot be written does not stop the others.
    const QString ideSettings = settingsFile("demo-ide", "ch-0");
    QFile::remove(ideSettings);
    // A folder under the file's name makes the write fail whatever the user's rights are, where a
    // read-only file would not stop root.
    QDir().mkpath(ideSettings);
    world.manager->setAutoUpdateAllTools(true);
    EXPECT_EQ(world.channelSettings("demo-lite", "ch-0").value("install_automatically"), QJsonValue(true));
    // The channel that failed is not reported to the user.
    EXPECT_EQ(world.notifications.errors(), QStringList());
    QDir(ideSettings).removeRecursively();
}

TEST_F(ToolSettings, RenamingStoresTheNameAsGivenAndAnEmptyNameRemovesIt)
{
    const QJsonObject tool = world.localTool("demo-ide", "ch-0");
    world.manager->renameApplication(tool, "  My IDE");
    EXPECT_EQ(world.channelSettings("demo-ide", "ch-0").value("custom_name"), "  My IDE");
    // Checked without waiting for tasks: unlike after a save, the hooks must have run by the time
    // the rename returns.
    EXPECT_EQ(world.handlerLog(), (QStringList { "first refresh demo-ide ch-0", "second refresh demo-ide ch-0" }));
    // The new name reaches the page's tool object with the next rebuild of the model.
    world.refreshModel();
    EXPECT_EQ(world.localTool("demo-ide", "ch-0").value("settings").toObject().value("custom_name"), "  My IDE");

    // A null string counts as empty. The key is removed rather than stored as "", and the other
    // settings stay, as "filter" shows.
    world.manager->renameApplication(world.localTool("demo-ide", "ch-0"), QString());
    EXPECT_FALSE(world.channelSettings("demo-ide", "ch-0").contains("custom_name"));
    EXPECT_TRUE(world.channelSettings("demo-ide", "ch-0").contains("filter"));

    // A settings file that cannot be written.
    const QString file = settingsFile("demo-ide", "ch-0");
    QFile::remove(file);
    QDir().mkpath(file);
    // Cleared so that the empty log below proves that a failed rename runs no hooks.
    world.handlerEvents.clear();
    world.manager->renameApplication(world.localTool("demo-ide", "ch-0"), "Other");
    ASSERT_EQ(world.notifications.errors().size(), 1);
    EXPECT_TRUE(world.notifications.errors().first().startsWith("Failed to rename application: "))
        << world.notifications.errors().first().toStdString();
    EXPECT_TRUE(world.handlerLog().isEmpty());
    QDir(file).removeRecursively();
}

QJsonObject pageTool(const QString& id, const QJsonValue& channel)
{
    QJsonObject item { { "id", id } };
    // An undefined channel leaves the key out, while null or a number is put in as it is, which
    // lets a test send malformed items.
    if (!channel.isUndefined())
        item.insert("system-channel", channel);
    return { { "feed_item", item } };
}

TEST_F(ToolSettings, ReorderingReplacesOnlyTheListOfItsKind)
{
    // Reads the settings anew at each call, so every check sees the result of the latest reorder.
    const auto ordering = [this] { return world.settings->getSettings().getOrdering(); };
    const auto entry = [](const QString& id, const QString& channel) {
        return QJsonObject { { "application_id", id }, { "channel_id", channel } };
    };

    // Eight values give five entries. The duplicate demo-lite stays, a null channel and the number
    // 7 both become "", and the three values without a tool id (an empty feed item, an empty
    // object and a text) are dropped.
    world.manager->reorderTools(
        { pageTool("demo-lite", "ch-0"), pageTool("demo-ide", "ch-0"), pageTool("demo-ide", QJsonValue()), pageTool("demo-lite", "ch-0"),
            QJsonObject { { "feed_item", QJsonObject() } }, QJsonObject(), "text", pageTool("demo-py", 7) },
        "local");
    const QJsonArray local { entry("demo-lite", "ch-0"), entry("demo-ide", "ch-0"), entry("demo-ide", ""), entry("demo-lite", "ch-0"),
        entry("demo-py", "") };
    EXPECT_EQ(ordering(), (QJsonObject { { "local", local } }));

    // A new kind is added beside the list already stored.
    world.manager->reorderTools({ pageTool("demo-web", "LOCAL261.1") }, "manual");
    EXPECT_EQ(ordering(), (QJsonObject { { "local", local }, { "manual", QJsonArray { entry("demo-web", "LOCAL261.1") } } }));

    // Reordering the local tools keeps the manual list.
    world.manager->reorderTools({ pageTool("demo-ide", "ch-0") }, "local");
    EXPECT_EQ(ordering(),
        (QJsonObject {
            { "local", QJsonArray { entry("demo-ide", "ch-0") } }, { "manual", QJsonArray { entry("demo-web", "LOCAL261.1") } } }));

    // An empty list leaves none of its kind; the last list takes the object with it.
    world.manager->reorderTools({}, "manual");
    EXPECT_EQ(ordering(), (QJsonObject { { "local", QJsonArray { entry("demo-ide", "ch-0") } } }));
    world.manager->reorderTools({}, "local");
    // The whole "ordering" key must be gone from the JSON, not left behind as an empty object.
    EXPECT_FALSE(world.settings->getSettings().toJson().contains("ordering"));
}

TEST_F(ToolSettings, TheSameOrderAgainLeavesTheSettingsFileAlone)
{
    world.manager->reorderTools({ pageTool("demo-ide", "ch-0") }, "local");
    const QString file = world.dir.filePath("settings/.settings.json");
    const QByteArray text = readFile(file);
    // Makes sure that the first order did reach the file; otherwise its absence later would mean
    // nothing.
    ASSERT_TRUE(text.contains("ordering"));
    int changes = 0;
    QObject::connect(world.settings.get(), &SettingsManager::settingsChanged, [&changes] { ++changes; });
    // With the file deleted, any write would bring it back. This is a surer sign than comparing
    // times or content, which a rewrite could leave equal.
    QFile::remove(file);
    world.manager->reorderTools({ pageTool("demo-ide", "ch-0") }, "local");
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(changes, 0);
}

TEST_F(ToolSettings, SubitemsAreStoredByTheirApplicationPathAndAnEmptyListRemovesTheOrder)
{
    const QJsonObject tool = world.localTool("demo-ide", "ch-0");
    const auto subitem = [](const QJsonObject& item) { return QJsonObject { { "feed_item", item } }; };
    // Five values give three entries. An item that has other keys but no path keeps its place as
    // an empty object, while an empty feed item and a value without one are dropped.
    world.manager->reorderSubitems(tool,
        { subitem({ { "system-app-path", "/b/tool" } }), subitem({ { "id", "no-path" } }), subitem({}), QJsonObject(),
            subitem({ { "system-app-path", "/a/tool" } }) });
    EXPECT_EQ(world.channelSettings("demo-ide", "ch-0").value("ordering"),
        (QJsonArray { QJsonObject { { "path", "/b/tool" } }, QJsonObject(), QJsonObject { { "path", "/a/tool" } } }));
    EXPECT_TRUE(world.channelSettings("demo-ide", "ch-0").contains("filter"));

    // The one value sent is dropped, so the list ends up empty and the stored order is removed
    // instead of becoming [].
    world.manager->reorderSubitems(tool, { subitem({}) });
    EXPECT_FALSE(world.channelSettings("demo-ide", "ch-0").contains("ordering"));
    EXPECT_TRUE(world.channelSettings("demo-ide", "ch-0").contains("filter"));
}

TEST_F(ToolSettings, TheJvmOptionsFileIsOpenedWithTheDesktopsOpenerOrItsAbsenceLogged)
{
    // A recording opener first on PATH stands in for the desktop's default application.
    const QString bin = world.dir.filePath("bin");
    QDir().mkpath(bin);
    const QString opened = world.dir.filePath("opened.txt");
    QFile opener(bin + "/xdg-open");
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    // Appends the first argument it gets to a file, which is how the test learns what was opened.
    opener.write(("#!/bin/sh\necho \"$1\" >> '" + opened + "'\n").toUtf8());
    opener.close();
    // The execute bit is needed for the search along PATH to accept the script.
    opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    world.environment.set("PATH", (bin + ":" + qgetenv("PATH")).toUtf8());

    // The file sits in the channel folder and is named after the build, here
    // 261.2300.15.vmoptions.
    const QString options = world.channelDir("demo-ide", "ch-0") + "/" + BUILD + ".vmoptions";
    // Removes whatever the install may have left there, so that the first call meets a missing
    // file.
    QFile::remove(options);
    {
        MessageRecorder log;
        EXPECT_FALSE(world.manager->openUserVmOptionsFile(world.localTool("demo-ide", "ch-0")).ok);
        EXPECT_EQ(log.messages(QtCriticalMsg), QStringList { "Channel vmoptions file does not exist: " + options });
    }
    QFile file(options);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("-Xmx2g\n");
    file.close();
    EXPECT_TRUE(world.manager->openUserVmOptionsFile(world.localTool("demo-ide", "ch-0")).ok);
    // The opener is a process of its own and may write after the call has returned, hence the
    // polling. It is handed an encoded file URL rather than a plain path; trimming takes off the
    // newline that echo adds.
    EXPECT_TRUE(waitUntil([&] { return readFile(opened).trimmed() == QUrl::fromLocalFile(options).toEncoded(); }))
        << readFile(opened).toStdString();
    // The missing file was logged and returned as a failure, but not shown to the user.
    EXPECT_EQ(world.notifications.errors(), QStringList());
}

} // namespace
