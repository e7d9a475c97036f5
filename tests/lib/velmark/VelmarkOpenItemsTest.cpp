/*
 * Checks the open items that VelmarkInstaller lists for a suite: the matching Visual Studio
 * instance, then the tools found on disk, then a private item for the suite's settings. The
 * fixture points the data home at a temporary folder, where installation() lays out folders with a
 * packages text and empty executables. suiteEntry() makes the model entry whose settings carry the
 * hive and the administrator flag, and openItemsOf() hands its local item and settings to the
 * installer. The folders have to be written before that call, since the tools are looked up there.
 */
#include "inventory/VisualStudio.h"
#include "velmark/VelmarkInstaller.h"

#include "inventory/LocalApplicationsHistory.h"
#include "model/ApplicationManagerModelLocalEntry.h"
#include "support/MessageRecorder.h"
#include "support/ScopedEnvironment.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

namespace {

// The suite's open items as the model builder asks for them.
QList<LocalFeedItem> openItemsOf(const QList<LocalFeedItem>& tools, const ApplicationManagerModelLocalEntry& entry)
{
    return VelmarkInstaller::getOpenFeedItems(tools, entry.getLocalItem(), entry.getSettings());
}

// Hive and wave tie an installation to a suite: the hive has to equal the one in the entry's
// settings, and the wave the first part of the suite's build, so 261 fits build 261.1.1 and 260
// does not. VsVersion stays 16 in every text, even for the Vs15 platform.
QByteArray packages(const QString& shortName, const QString& hive, int wave)
{
    return QJsonDocument(
        QJsonObject { { "VsVersion", 16 }, { "HostInfo", QJsonObject { { "ShortName", shortName }, { "Hive", hive } } }, { "Wave", wave } })
        .toJson();
}

// "id build command" of an item, and its run-as-administrator flag.
QString describe(const LocalFeedItem& item)
{
    // A tool reads as "Fenwile64.exe 261.1.1 Fenwile64.exe": its executable is both type and
    // command, and the build is the suite's.
    return item.getApplicationType() + " " + item.getBuild() + " " + item.getFeedItem().getPackageType().getCommand();
}

} // namespace

// The maker's data folder of a temporary data home with .NET tool
// installations, and a suite channel whose entry settings name its hive.
class VelmarkOpenItemsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        // Has to be set before the installer runs, or the lookup would read the user's own data
        // home instead of the temporary one.
        m_environment.set("XDG_DATA_HOME", m_temp.filePath("data").toUtf8());
        m_installations = m_temp.filePath("data/Halvorn/Installations");
    }

    void installation(const QString& name, const QByteArray& packagesText, const QStringList& executables)
    {
        // Only a null array leaves the packages file out; an empty but non-null one would still
        // write an empty file.
        if (!packagesText.isNull())
            writeFile(m_installations + "/" + name + "/packages", packagesText);
        // Makes the folder exist even when neither a packages text nor executables are given;
        // mkpath also succeeds on a folder that is already there.
        QDir().mkpath(m_installations + "/" + name);
        for (const QString& executable : executables)
            writeFile(m_installations + "/" + name + "/" + executable, "");
    }

    ApplicationManagerModelLocalEntry suiteEntry(const QJsonObject& settings, bool velmark = true) const
    {
        QJsonObject entry {
            { "id", "vs-suite" },
            { "version", "2026.1" },
            { "build", "261.1.1" },
            { "name", "Velmark Suite" },
            { "package", QJsonObject { { "type", "zip" }, { "command", "setup.exe" }, { "arguments", QJsonArray { "/x" } } } },
        };
        // The "velmark" object is what makes an entry a suite: without it the installer gives no
        // open items at all, not even the settings item.
        if (velmark)
            entry.insert("velmark", QJsonObject { { "first_install_arguments", QJsonArray { "/i" } } });
        const QString installDir = m_temp.filePath("tools/vs-suite/ch-0/261.1.1");
        ApplicationManagerModelLocalEntry modelEntry(LocalFeedItem::localApplication(entry, installDir, installDir, "ch-0"));
        LocalApplicationsHistory history(m_temp.filePath("history.json"), {});
        modelEntry.setRootFeedItem(history);
        modelEntry.loadSettings(settings);
        return modelEntry;
    }

    QTemporaryDir m_temp;
    ScopedEnvironment m_environment;
    QString m_installations;
};

TEST_F(VelmarkOpenItemsTest, VisualStudioInstancesToolsInTableOrderAndThePrivateSettingsItem)
{
    // Lets Visual Studio 16.0 of hive Velmark0 into the list. The next folder names Vs15 but has
    // wave 260, so the 15.0 instance stays out.
    installation("a-platform", packages("VelmarkPlatformVs16", "Velmark0", 261), {});
    installation("a-platform-other-wave", packages("VelmarkPlatformVs15", "Velmark0", 260), {});
    installation("b-tavisco", packages("Tavisco", "Velmark0", 261), { "Tavisco.Shell.exe" });
    // Both Brastok folders fit, yet one item is expected. Brastok32.exe exists only here, so the
    // 32-bit row shows that this folder wins over the later one. Brastok.UI.64.exe is preferred to
    // Brastok64.exe when both are present.
    installation("c-brastok", packages("Brastok", "Velmark0", 261), { "Brastok64.exe", "Brastok.UI.64.exe", "Brastok32.exe" });
    installation("d-brastok-later", packages("Brastok", "Velmark0", 261), { "Brastok.UI.64.exe" });
    installation("e-quennet-missing", packages("Quennet", "Velmark0", 261), { "Other.exe" });
    // Comes before g-fenwile by name but has an empty hive, so the Fenwile item has to come from
    // g-fenwile.
    installation("f-fenwile-other-hive", packages("Fenwile", "", 261), { "Fenwile64.exe" });
    installation("g-fenwile", packages("Fenwile", "Velmark0", 261), { "Fenwile64.exe", "Fenwile32.exe" });
    installation("h-broken", "{", {});
    installation("i-no-packages", QByteArray(), { "Fenwile64.exe" });

    const QString devenv = m_temp.filePath("vs/devenv.exe");
    // Only the first instance is expected in the list. The others each differ in one respect:
    // another major version, a version without a minor part, or an empty hive.
    const QList<LocalFeedItem> visualStudios {
        VisualStudio::makeVisualStudioFeedItem(devenv, "16.0", "Velmark0", std::nullopt, "VS 2019"),
        VisualStudio::makeVisualStudioFeedItem(devenv, "15.0", "Velmark0", std::nullopt, "VS 2017"),
        VisualStudio::makeVisualStudioFeedItem(devenv, "16", "Velmark0", std::nullopt, "VS single part"),
        VisualStudio::makeVisualStudioFeedItem(devenv, "16.0", "", std::nullopt, "VS default hive"),
    };
    const ApplicationManagerModelLocalEntry entry
        = suiteEntry({ { "velmark", QJsonObject { { "hive", "Velmark0" } } }, { "run_as_administrator", true } });

    struct Row {
        const char* what;
        QByteArray programFilesX86;
        QStringList expected;
    };
    const Row rows[] = {
        { "64-bit system", "C:\\Program Files (x86)",
            { "VisualStudio16.0 16.0 devenv.exe", "Fenwile64.exe 261.1.1 Fenwile64.exe", "Brastok.UI.64.exe 261.1.1 Brastok.UI.64.exe",
                "Tavisco.Shell.exe 261.1.1 Tavisco.Shell.exe", "vs-suite 261.1.1 setup.exe" } },
        { "32-bit system", "",
            { "VisualStudio16.0 16.0 devenv.exe", "Fenwile32.exe 261.1.1 Fenwile32.exe", "Brastok32.exe 261.1.1 Brastok32.exe",
                "Tavisco.Shell.exe 261.1.1 Tavisco.Shell.exe", "vs-suite 261.1.1 setup.exe" } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScopedEnvironment environment;
        // A non-empty value stands for a 64-bit system and selects the 64-bit executables; an
        // empty one selects Fenwile32.exe and Brastok32.exe. Tavisco has the same executable in
        // both rows.
        environment.set("ProgramFiles(x86)", row.programFilesX86);
        // Made anew for each row, so the counts of one warning and one critical message below
        // belong to a single call.
        MessageRecorder messages;
        const QList<LocalFeedItem> items = openItemsOf(visualStudios, entry);
        QStringList described;
        for (const LocalFeedItem& item : items) {
            described << describe(item);
            EXPECT_EQ(item.getRunAsAdministrator(), std::optional<bool>(true));
        }
        EXPECT_EQ(described, row.expected);
        EXPECT_EQ(messages.messages(QtWarningMsg).filter("were not found").size(), 1);
        EXPECT_EQ(messages.messages(QtCriticalMsg).size(), 1);

        // Stops the test before the fixed positions below are read from a shorter list.
        ASSERT_EQ(items.size(), 5);
        // Position 1 is the first tool, as exactly one Visual Studio item precedes it. Its channel
        // is "chan", not the suite's "ch-0".
        const LocalFeedItem tool = items.at(1);
        EXPECT_TRUE(tool.isDetected());
        EXPECT_EQ(tool.getChannelId(), "chan");
        EXPECT_EQ(tool.getInstallDir(), m_installations + "/g-fenwile");
        EXPECT_EQ(tool.getFeedItem().getPresentableFullName(), "Fenwile");
        const QJsonObject settingsItem = items.last().toJson(false);
        EXPECT_EQ(settingsItem.value("is_private_open_item"), true);
        EXPECT_EQ(settingsItem.value("custom_open_item_name"), "velmark_settings");
        // The settings item keeps the suite's command, but the hive argument takes the place of
        // the entry's own "/x".
        EXPECT_EQ(settingsItem.value("package").toObject().value("arguments"), QJsonArray { "/Hive=Velmark0" });
        EXPECT_EQ(settingsItem.value("package").toObject().value("command"), "setup.exe");
    }
}

TEST_F(VelmarkOpenItemsTest, OtherEntriesHaveNoneAndABareSuiteOnlyItsSettings)
{
    EXPECT_TRUE(openItemsOf({}, suiteEntry({}, false)).isEmpty());

    const QList<LocalFeedItem> items = openItemsOf({}, suiteEntry({}));
    ASSERT_EQ(items.size(), 1);
    // With no hive in the settings the argument is still passed, with nothing after the equals
    // sign, and the missing administrator setting reads as false.
    EXPECT_EQ(items.first().toJson(false).value("package").toObject().value("arguments"), QJsonArray { "/Hive=" });
    EXPECT_EQ(items.first().getRunAsAdministrator(), std::optional<bool>(false));
}
