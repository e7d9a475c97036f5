/*
 * Tests two providers that turn tool settings into JSON sections and take edited sections back.
 * The first reads heap sizes and the data folder from a tool's options file, writes changes to
 * that file, and on reset restores the feed's defaults and trims the saved channel settings. The
 * second lists the custom names used by the other tools in the stored model. The fixture builds
 * feed items in a temporary folder, and tests write the options file before generating or
 * applying, since that file is the state both directions share.
 */
#include "model/CustomNameSettingsModelSectionProvider.h"
#include "model/OstrandSettingsModelSectionProvider.h"
#include "toolconfig/OstrandSettings.h"

#include "inventory/ChannelSettingsManager.h"
#include "inventory/LocalApplicationsHistory.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelHolderImpl.h"

#include "TextFiles.h"
#include "support/MessageRecorder.h"
#include "support/QtPrinters.h"
#include "support/ScopedEnvironment.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// The heap here is 750m, while the plain options below say 512m, so an expected "750m" shows that
// the 64-bit text supplied the default.
const QString DEFAULTS = "-Xms128m\n-Xmx750m";

class IdeSettingsSection : public ::testing::Test {
protected:
    // Builds a demo IDE installed in the given channel. Each channel has its own install folder
    // and therefore its own options file, which lets one test use several items without them
    // affecting each other.
    LocalFeedItem ide(const QString& channel = "ch-0", const QJsonObject& extra = QJsonObject()) const
    {
        QJsonObject data { { "vmoptions_content", "-Xmx512m" }, { "vmoptions_64bit_content", DEFAULTS },
            { "user_vmoptions_path", "%XDG_CONFIG_HOME%/Demo/demo.vmoptions" } };
        // Inserting replaces an existing key, so a test can blank out "user_vmoptions_path" as
        // well as add new keys.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            data.insert(it.key(), it.value());
        const QJsonObject entry { { "id", "demo-ide" }, { "build", "1.0" }, { "version", "1.0" }, { "ostrand_platform", data } };
        const QString installDir = dir.filePath("apps/demo-ide/" + channel + "/1.0");
        QDir().mkpath(installDir);
        return LocalFeedItem::localApplication(entry, installDir, installDir, channel);
    }

    // Callers pass items that do have a section, because the optional is dereferenced directly.
    // Cases where it may be absent call the provider themselves.
    QJsonObject section(const LocalFeedItem& item)
    {
        const Result<std::optional<QJsonObject>> generated = provider.generateModelSettingsSection(item);
        EXPECT_TRUE(generated.ok) << generated.error.toStdString();
        return *generated.value;
    }

    QTemporaryDir dir;
    ChannelSettingsManager channelSettings;
    // Declared after channelSettings because it takes a pointer to it: members are built in this
    // order and destroyed in reverse.
    OstrandSettingsModelSectionProvider provider { &channelSettings };
};

TEST_F(IdeSettingsSection, generationReadsTheChannelFile)
{
    EXPECT_EQ(provider.sectionName(), "ostrand_platform");
    struct Case {
        QByteArray file;
        QJsonObject expected;
    };
    // The data location is the shared parent of the config and system folders: /d/ide/config and
    // /d/ide/system give /d/ide. Different parents give an empty text, as do names that merely end
    // in "config" or "system", such as /d/ideconfig. Two -Xmx lines leave the heap empty instead
    // of picking one. Backslashes may be doubled or single; both come out as forward slashes.
    const QList<Case> cases {
        { "-Xmx2g\n-Dorva.config.path=/d/ide/config\n-Dorva.system.path=/d/ide/system\n",
            { { "default_xmx", "750m" }, { "xmx", "2g" }, { "data_location", "/d/ide" } } },
        { "-Xmx2g\n-Xmx3g\n-Dorva.config.path=/d/ide/config\n-Dorva.system.path=/d/other/system\n",
            { { "default_xmx", "750m" }, { "xmx", "" }, { "data_location", "" } } },
        { "-Dorva.config.path=C:\\\\d\\\\ide\\\\config\n-Dorva.system.path=C:\\d\\ide\\system\n",
            { { "default_xmx", "750m" }, { "xmx", "" }, { "data_location", "C:/d/ide" } } },
        { "-Dorva.config.path=/d/ideconfig\n-Dorva.system.path=/d/idesystem\n",
            { { "default_xmx", "750m" }, { "xmx", "" }, { "data_location", "" } } },
    };
    const LocalFeedItem item = ide();
    for (const Case& c : cases) {
        // The same item is used for every case, so the provider has to read the file again each
        // time.
        ASSERT_TRUE(writeBytes(OstrandSettings::getChannelVmOptionsPath(item), c.file));
        EXPECT_EQ(section(item), c.expected) << c.file.toStdString();
    }

    // Only tools whose feed names a plain user options file have the section.
    const LocalFeedItem wideOnly = ide("ch-1", { { "user_vmoptions_path", "" }, { "user_vmoptions_64bit_path", "%HOME%/x" } });
    const Result<std::optional<QJsonObject>> none = provider.generateModelSettingsSection(wideOnly);
    ASSERT_TRUE(none.ok);
    EXPECT_FALSE(none.value.has_value());

    // No options file was written for this channel. That is an error, unlike the missing section
    // above, which is a success without a value.
    const Result<std::optional<QJsonObject>> noFile = provider.generateModelSettingsSection(ide("ch-2"));
    ASSERT_FALSE(noFile.ok);
    EXPECT_TRUE(noFile.error.startsWith("getActiveVmOptions: Unable to open file ")) << noFile.error.toStdString();
}

TEST_F(IdeSettingsSection, applyingWritesTheHeapAndTheDataLocation)
{
    struct Case {
        const char* name;
        QJsonObject change;
        QByteArray expected;
    };
    // The second line is unrelated to both fields and must keep its place through every change.
    const QByteArray start = "-Xmx1g\n-Dide.no.platform.update=true\n";
    // A heap of 256m is below the feed's 750m and is raised to it, while 1g stays. The folder text
    // is trimmed and loses its final separator, so " /data/ide/ " yields /data/ide/config. Plugins
    // go below config and logs below system. A typed backslash is written twice, matching the
    // doubled form that generation reads back as one separator.
    const QList<Case> cases {
        { "a heap below the default ends at the default", { { "xmx", "256m" }, { "data_location", "" } },
            "-Xmx750m\n-Dide.no.platform.update=true\n" },
        { "a folder with a trailing separator", { { "xmx", "1g" }, { "data_location", " /data/ide/ " } },
            "-Xmx1g\n-Dide.no.platform.update=true\n-Dorva.config.path=/data/ide/config\n-Dorva.system.path=/data/ide/system\n"
            "-Dorva.plugins.path=/data/ide/config/plugins\n-Dorva.log.path=/data/ide/system/log\n" },
        { "a typed backslash is doubled", { { "xmx", "1g" }, { "data_location", "/data/a\\b" } },
            "-Xmx1g\n-Dide.no.platform.update=true\n-Dorva.config.path=/data/a\\\\b/config\n-Dorva.system.path=/data/a\\\\b/system\n"
            "-Dorva.plugins.path=/data/a\\\\b/config/plugins\n-Dorva.log.path=/data/a\\\\b/system/log\n" },
    };
    const LocalFeedItem item = ide();
    const QString path = OstrandSettings::getChannelVmOptionsPath(item);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from the same text keeps the four properties of one case out of the next.
        ASSERT_TRUE(writeBytes(path, start));
        ASSERT_TRUE(provider.applyModelSettingsSection(c.change, item).ok);
        EXPECT_EQ(readBytes(path), c.expected);
    }

    // An empty folder removes the four properties again.
    ASSERT_TRUE(provider.applyModelSettingsSection({ { "xmx", "1g" }, { "data_location", "" } }, item).ok);
    // The file was not rewritten after the loop, so it still held the four properties from the
    // last case when the empty folder was applied.
    EXPECT_EQ(readBytes(path), QByteArray("-Xmx1g\n-Dide.no.platform.update=true\n"));
}

TEST_F(IdeSettingsSection, missingFieldsFailAndResetRestoresTheFeedDefaults)
{
    const LocalFeedItem item = ide();
    const QString path = OstrandSettings::getChannelVmOptionsPath(item);
    const QByteArray custom = "-Xmx2g\n-Dide.no.platform.update=true\n-Dorva.config.path=/d/config\n-Dorva.system.path=/d/system\n";
    ASSERT_TRUE(writeBytes(path, custom));
    // The heap field is required even when only the folder changes. The failure must come before
    // any write, so the file stays byte for byte the same.
    const Result<void> missing = provider.applyModelSettingsSection({ { "data_location", "/e" } }, item);
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "Option 'xmx' is not found in file");
    EXPECT_EQ(readBytes(path), custom);

    // Two of these entries must go on reset, the section's own key and "skipped_filter". The
    // custom name and the application type sit beside them to show that the rest survives.
    ASSERT_TRUE(channelSettings
                    .saveChannelSettings(item.getChannel(),
                        { { "ostrand_platform", QJsonObject { { "x", 1 } } }, { "custom_name", "Mine" },
                            { "filter", QJsonObject { { "skipped_filter", "x" }, { "application_type", "demo-ide" } } } })
                    .ok);
    // The reset flag wins over the heap sent with it: the file ends at 750m and not 4g.
    ASSERT_TRUE(provider.applyModelSettingsSection({ { "reset_to_defaults", true }, { "xmx", "4g" } }, item).ok);
    // The old text is replaced as a whole, so the custom folders vanish too. The update property
    // follows the feed's defaults, although the feed does not contain it.
    EXPECT_EQ(readBytes(path), QByteArray("-Xms128m\n-Xmx750m\n-Dide.no.platform.update=true\n"));
    const QJsonObject settings = channelSettings.loadChannelSettings(item.getChannel()).value;
    EXPECT_EQ(settings, (QJsonObject { { "custom_name", "Mine" }, { "filter", QJsonObject { { "application_type", "demo-ide" } } } }));
}

TEST_F(IdeSettingsSection, toolsThatAreNoIdeHaveNoSectionAndApplyingDoesNothing)
{
    // The entry has no "ostrand_platform" data. Both directions then succeed, and applying must
    // not create an options file.
    const QJsonObject entry { { "id", "demo-lite" }, { "build", "1" } };
    const QString installDir = dir.filePath("apps/demo-lite/ch-0/1");
    QDir().mkpath(installDir);
    const LocalFeedItem item = LocalFeedItem::localApplication(entry, installDir, installDir, "ch-0");
    const Result<std::optional<QJsonObject>> generated = provider.generateModelSettingsSection(item);
    ASSERT_TRUE(generated.ok);
    EXPECT_FALSE(generated.value.has_value());
    EXPECT_TRUE(provider.applyModelSettingsSection({ { "xmx", "1g" } }, item).ok);
    EXPECT_FALSE(QFileInfo::exists(OstrandSettings::getChannelVmOptionsPath(item)));
}

TEST_F(IdeSettingsSection, openingTheFileReachesTheDesktopsOpener)
{
    ScopedEnvironment environment;
    const QString bin = dir.filePath("bin");
    const QString record = dir.filePath("opened.txt");
    ASSERT_TRUE(writeBytes(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + record.toUtf8() + "'\n"));
    // Without the execute bit the script could not be started from the PATH.
    QFile(bin + "/xdg-open").setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Placed first so that the script is found before an opener installed on the machine.
    environment.set("PATH", bin.toUtf8() + ':' + qgetenv("PATH"));

    const LocalFeedItem item = ide();
    ApplicationManagerModelLocalEntry entry(item);
    LocalApplicationsHistory history(dir.filePath("history.json"), QJsonObject());
    entry.setRootFeedItem(history);
    MessageRecorder log;
    // The options file does not exist yet, so the call must fail and log one critical message
    // instead of starting the opener.
    EXPECT_FALSE(OstrandSettingsModelSectionProvider::openChannelVmOptionsFile(entry).ok);
    EXPECT_EQ(log.count(QtCriticalMsg, "Channel vmoptions file does not exist: " + OstrandSettings::getChannelVmOptionsPath(item)), 1);

    ASSERT_TRUE(writeBytes(OstrandSettings::getChannelVmOptionsPath(item), "-Xmx1g\n"));
    EXPECT_TRUE(OstrandSettingsModelSectionProvider::openChannelVmOptionsFile(entry).ok);
    // The script is a separate process and may still be running when the call returns, so the test
    // waits for its output.
    ASSERT_TRUE(waitUntil([&record] { return QFileInfo(record).size() > 0; }));
    EXPECT_EQ(readBytes(record), QUrl::fromLocalFile(OstrandSettings::getChannelVmOptionsPath(item)).toString().toUtf8() + "\n");
}

TEST(CustomNamesSection, listsTheOtherToolsNamesOnly)
{
    QTemporaryDir dir;
    // Makes a local entry with the same tool id but its own channel. An empty name produces
    // settings without "custom_name", which differs from storing an empty one.
    auto entry = [&dir](const QString& channel, const QString& name) {
        const QString installDir = dir.filePath("apps/demo-ide/" + channel + "/1");
        ApplicationManagerModelLocalEntry local(
            LocalFeedItem::localApplication(QJsonObject { { "id", "demo-ide" }, { "build", "1" } }, installDir, installDir, channel));
        LocalApplicationsHistory history(dir.filePath(channel + ".history.json"), QJsonObject());
        local.setRootFeedItem(history);
        local.loadSettings(name.isEmpty() ? QJsonObject() : QJsonObject { { "custom_name", name } });
        return local;
    };
    const QList<ApplicationManagerModelLocalEntry> entries { entry("ch-0", "Work"), entry("ch-1", ""), entry("ch-2", "Play"),
        entry("ch-3", "Work") };
    ApplicationManagerModelHolderImpl holder;
    CustomNameSettingsModelSectionProvider provider(&holder);
    EXPECT_EQ(provider.sectionName(), "custom_names");

    // Before a model is stored the section is still present, with an empty list.
    const Result<std::optional<QJsonObject>> before = provider.generateModelSettingsSection(entries.at(0).getLocalItem());
    ASSERT_TRUE(before.ok && before.value.has_value());
    EXPECT_EQ(*before.value, (QJsonObject { { "used_names", QJsonArray() } }));

    holder.storeModel(ApplicationManagerModel(entries, {}, {}), holder.nextGeneration());
    // The number is an index into entries. A tool's own entry is left out by identity and not by
    // name: entry 0 is called "Work" and still sees the "Work" of entry 3. The unnamed entry 1
    // adds nothing, duplicates are kept, and the order follows the model.
    const QList<QPair<int, QJsonArray>> cases { { 0, { "Play", "Work" } }, { 1, { "Work", "Play", "Work" } }, { 2, { "Work", "Work" } } };
    for (const auto& c : cases) {
        const Result<std::optional<QJsonObject>> generated = provider.generateModelSettingsSection(entries.at(c.first).getLocalItem());
        ASSERT_TRUE(generated.ok && generated.value.has_value());
        EXPECT_EQ(generated.value->value("used_names").toArray(), c.second) << c.first;
    }
    // The section tells the user interface which names are taken; applying it is accepted and
    // reports success.
    EXPECT_TRUE(provider.applyModelSettingsSection({ { "used_names", QJsonArray { "x" } } }, entries.at(0).getLocalItem()).ok);
}

} // namespace
