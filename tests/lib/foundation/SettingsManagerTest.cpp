#include "foundation/SettingsManager.h"

#include "JsonTestFiles.h"
#include "desktop/SettingsSeams.h"
#include "foundation/JsonEditor.h"
#include "support/InMemorySecretStore.h"
#include "support/MessageRecorder.h"
#include "support/ReadOnlyFolder.h"
#include "support/ScopedEnvironment.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <thread>
#include <vector>

using namespace jsontest;

namespace {

QString compact(const SelfSettings& settings) { return QString::fromUtf8(QJsonDocument(settings.toJson()).toJson(QJsonDocument::Compact)); }

struct Change {
    SelfSettings oldSettings;
    SelfSettings newSettings;
};

// A private home, data folder and PATH for each test. The settings file lives
// where the program keeps it: in the per-user application data folder.
class SettingsManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        makeReachable(m_home.path());
        m_environment.set("HOME", m_home.path().toUtf8());
        m_environment.set("XDG_DATA_HOME", (m_home.path() + "/.local/share").toUtf8());
        m_environment.set("PATH", QByteArray("/usr/bin:/bin"));
        m_settingsFile = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/.settings.json");
    }

    // Makes ~/bin the launch-script folder the resolver will find.
    void provideScriptFolder()
    {
        QDir(m_home.path()).mkpath("bin");
        m_environment.set("PATH", (m_home.path() + "/bin:/usr/bin:/bin").toUtf8());
    }

    std::unique_ptr<SettingsManager> createManager()
    {
        auto manager = std::make_unique<SettingsManager>(m_settingsFile, nullptr, desktopSettingsSeams(&m_store));
        QObject::connect(
            manager.get(), &SettingsManager::settingsChanged, manager.get(),
            [this](SelfSettings oldSettings, SelfSettings newSettings) {
                QMutexLocker lock(&m_changesMutex);
                m_changes.push_back({ oldSettings, newSettings });
            },
            Qt::DirectConnection);
        return manager;
    }

    QJsonObject fileContent() const { return QJsonDocument::fromJson(readFile(m_settingsFile)).object(); }

    std::vector<Change> changes()
    {
        QMutexLocker lock(&m_changesMutex);
        return m_changes;
    }

    QTemporaryDir m_home { QDir::tempPath() + "/ambrel-settings-XXXXXX" };
    ScopedEnvironment m_environment;
    QString m_settingsFile;
    InMemorySecretStore m_store;
    QMutex m_changesMutex;
    std::vector<Change> m_changes;
};

} // namespace

TEST_F(SettingsManagerTest, FirstStartWritesTheDefaultDocument)
{
    for (bool withScriptFolder : { false, true }) {
        SCOPED_TRACE(withScriptFolder);
        QFile::remove(m_settingsFile);
        if (withScriptFolder)
            provideScriptFolder();
        MessageRecorder log;
        auto manager = createManager();
        EXPECT_EQ(log.count(QtInfoMsg, "Created settings file at \"" + m_settingsFile + "\""), 1);

        const QJsonObject expected {
            { "update", object(R"({"filter":{"quality_filter":{"order_value":10000}}})") },
            { "shell_scripts", QJsonObject { { "enabled", withScriptFolder } } },
        };
        EXPECT_EQ(readFile(m_settingsFile), QJsonDocument(expected).toJson(QJsonDocument::Indented));
        EXPECT_EQ(manager->getSettings().toJson(), expected);
        EXPECT_EQ(manager->getShellLinksFolderOrDefault().value_or("none"), withScriptFolder ? m_home.path() + "/bin" : "none");
    }
}

TEST_F(SettingsManagerTest, LegacyFormsAreMigratedAtStart)
{
    struct Row {
        const char* name;
        const char* stored;
        bool scriptFolder;
        const char* expected; // nullptr: the file is left untouched
    };
    const Row rows[] = {
        { "obsolete account key", R"({"hva":{"x":1},"shell_scripts":{"enabled":false},"autostart":false})", true,
            R"({"shell_scripts":{"enabled":false},"autostart":false})" },
        { "old script location", R"({"shell_scripts_location":"/opt/s","tools":{}})", false,
            R"({"shell_scripts":{"enabled":true,"location":"/opt/s"},"tools":{}})" },
        { "neither, no default folder", R"({"autostart":true})", false, R"({"autostart":true,"shell_scripts":{"enabled":false}})" },
        { "neither, default folder", R"({"autostart":true})", true, R"({"autostart":true,"shell_scripts":{"enabled":true}})" },
        { "null scripts member", R"({"shell_scripts":null, "shell_scripts_location":"/x"})", false, nullptr },
        { "proxy password", R"({"shell_scripts":{},"proxy":{"auth":{"username":"u","password":"pw"}}})", false,
            R"({"shell_scripts":{},"proxy":{"auth":{"username":"u"}}})" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScopedEnvironment environment;
        if (row.scriptFolder) {
            QDir(m_home.path()).mkpath("bin");
            environment.set("PATH", (m_home.path() + "/bin").toUtf8());
        } else {
            environment.set("PATH", "/usr/bin");
        }
        writeFile(m_settingsFile, row.stored);
        auto manager = createManager();
        if (row.expected) {
            EXPECT_EQ(fileContent(), object(row.expected));
            EXPECT_EQ(manager->getSettings().toJson(), object(row.expected));
        } else {
            EXPECT_EQ(readFile(m_settingsFile), QByteArray(row.stored));
        }
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(m_store.secret("Ambrel", KEYCHAIN_PROXY_KEY), std::optional<QString>("pw"));
}

TEST_F(SettingsManagerTest, ProxyPasswordGoesOnlyToTheKeychain)
{
    auto manager = createManager();
    EXPECT_EQ(manager->getProxyPassword(), "");

    QJsonObject view = manager->getSettingsJson();
    view.insert("proxy", object(R"({"auth":{"username":"alice","password":"s3cret-pw"}})"));
    ASSERT_TRUE(manager->saveSettings(view).ok);

    EXPECT_FALSE(readFile(m_settingsFile).contains("s3cret-pw"));
    EXPECT_EQ(fileContent().value("proxy"), QJsonValue(object(R"({"auth":{"username":"alice"}})")));
    EXPECT_FALSE(QJsonDocument(manager->getSettingsJson()).toJson().contains("s3cret-pw"));
    ASSERT_FALSE(changes().empty());
    for (const Change& change : changes()) {
        EXPECT_FALSE(compact(change.oldSettings).contains("s3cret-pw"));
        EXPECT_FALSE(compact(change.newSettings).contains("s3cret-pw"));
    }
    EXPECT_EQ(manager->getProxyPassword(), "s3cret-pw");
    ASSERT_TRUE(waitUntil([&] { return m_store.secret("Ambrel", "system-proxy").has_value(); }));
    EXPECT_EQ(*m_store.secret("Ambrel", "system-proxy"), "s3cret-pw");

    // The same password again is not written again; without a user name the
    // password is not handed out.
    const int writes = m_store.writeCount();
    view = manager->getSettingsJson();
    view.insert("proxy", object(R"({"auth":{"username":"alice","password":"s3cret-pw"}})"));
    EXPECT_TRUE(manager->saveSettings(view).ok);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_store.writeCount(), writes);
    manager->updateSettings([](SelfSettings& settings) { settings.resetToDefaults(); });
    EXPECT_EQ(manager->getProxyPassword(), "");

    manager->resetProxyPassword();
    ASSERT_TRUE(waitUntil([&] { return m_store.secret("Ambrel", "system-proxy") == std::optional<QString>(""); }));
}

TEST_F(SettingsManagerTest, ConcurrentUpdatesAreSerialised)
{
    auto manager = createManager();
    m_changes.clear();
    const int rounds = 500;
    std::thread first([&] {
        for (int i = 0; i < rounds; ++i)
            manager->updateSettings([i](SelfSettings& settings) { settings.setActiveHVA(QString::number(i)); });
    });
    std::thread second([&] {
        for (int i = 0; i < rounds; ++i)
            manager->updateSettings([i](SelfSettings& settings) { settings.setApplicationInstallDirectory("/opt/" + QString::number(i)); });
    });
    first.join();
    second.join();

    const std::vector<Change> seen = changes();
    ASSERT_EQ(seen.size(), size_t(2 * rounds));
    // Each change starts from the settings the previous one left: every new
    // state but the last is the old state of exactly one other change.
    QMap<QString, int> olds;
    for (const Change& change : seen)
        olds[compact(change.oldSettings)] += 1;
    int ends = 0;
    for (const Change& change : seen) {
        EXPECT_NE(change.oldSettings, change.newSettings);
        const int followers = olds.value(compact(change.newSettings));
        EXPECT_LE(followers, 1);
        ends += followers == 0 ? 1 : 0;
    }
    EXPECT_EQ(ends, 1);
    // Old first: each thread's own key moves from its previous value to the next.
    int lastAccount = -1;
    for (const Change& change : seen) {
        if (change.newSettings.getActiveHVA() == change.oldSettings.getActiveHVA())
            continue;
        const int account = change.newSettings.getActiveHVA().toInt();
        EXPECT_EQ(account, lastAccount + 1);
        EXPECT_EQ(change.oldSettings.getActiveHVA(), lastAccount < 0 ? QString() : QString::number(lastAccount));
        lastAccount = account;
    }
    const QJsonObject stored = fileContent();
    EXPECT_EQ(stored.value(HVA_SETTINGS_KEY).toObject().value("active").toString(), "499");
    EXPECT_EQ(stored.value("install_location").toString(), "/opt/499");
}

TEST_F(SettingsManagerTest, UnchangedSettingsWriteAndEmitNothing)
{
    auto manager = createManager();
    // Spaces that the program never writes show whether the file was rewritten.
    const QByteArray handWritten = readFile(m_settingsFile) + "  \n";
    writeFile(m_settingsFile, handWritten);
    m_changes.clear();

    manager->updateSettings([](SelfSettings& settings) {
        settings.removeActiveHVA();
        settings.setApplicationInstallDirectory(settings.getApplicationInstallDirectory());
        settings.setSpecialProject("/nowhere", "favorite", false);
    });
    manager->updateSettings([](SelfSettings&) {});
    manager->updateSettings([](SelfSettings& settings) {
        QJsonObject json = settings.toJson();
        json.insert("defaults", QJsonObject { { "autostart", false } });
        json.insert("proxy", QJsonObject {});
        settings.setSettings(json);
    });
    EXPECT_EQ(readFile(m_settingsFile), handWritten);
    EXPECT_TRUE(changes().empty());
}

TEST_F(SettingsManagerTest, FailedWriteKeepsTheFileAndStillAnnounces)
{
    auto manager = createManager();
    const QByteArray before = readFile(m_settingsFile);
    m_changes.clear();

    QJsonObject view = manager->getSettingsJson();
    view.insert("autostart", false);
    Result<void> result;
    {
        ReadOnlyFolder readOnly(QFileInfo(m_settingsFile).absolutePath());
        if (!readOnly.isEffective())
            GTEST_SKIP() << "cannot make a folder read-only here";
        result = manager->saveSettings(view);
    }
    EXPECT_EQ(result.error, "Unable to open file for writing: " + m_settingsFile);
    EXPECT_EQ(readFile(m_settingsFile), before);
    EXPECT_FALSE(manager->getSettings().getRunOnStartUp());
    ASSERT_EQ(changes().size(), 1u);
    EXPECT_FALSE(changes().front().newSettings.getRunOnStartUp());

    // The next successful write stores the whole live settings.
    manager->updateSettings([](SelfSettings& settings) { settings.setInternalMode(true); });
    EXPECT_FALSE(fileContent().value("autostart").toBool(true));
}

TEST_F(SettingsManagerTest, UnreadableFileIsKeptAsideBeforeTheFirstRewrite)
{
    const QByteArray broken = R"({"autostart": false, "ui": )";
    writeFile(m_settingsFile, broken);
    auto manager = createManager();
    EXPECT_TRUE(manager->getSettings().getRunOnStartUp());
    EXPECT_EQ(readFile(m_settingsFile), broken);

    manager->updateSettings([](SelfSettings& settings) { settings.setAllowAnonymousStatistics(true); });
    EXPECT_EQ(readFile(m_settingsFile + ".corrupt"), broken);
    EXPECT_EQ(fileContent(), object(R"({"statistics":{"allow":true}})"));

    // A second unreadable file does not replace the first one kept aside.
    writeFile(m_settingsFile, "nonsense");
    auto second = createManager();
    second->updateSettings([](SelfSettings& settings) { settings.setAllowAnonymousStatistics(false); });
    EXPECT_EQ(readFile(m_settingsFile + ".corrupt"), broken);
    EXPECT_EQ(readFile(m_settingsFile + ".corrupt.1"), QByteArray("nonsense"));
}

TEST_F(SettingsManagerTest, PageViewAndItsWriteBack)
{
    provideScriptFolder();
    writeFile(m_settingsFile,
        R"({"shell_scripts":{"enabled":true},"internal":{"enabled":true,"ui":{"url":"http://127.0.0.1:9/"}},"install_location":"/opt/t"})");
    auto manager = createManager();
    manager->setHVAccountsFromKeychain(QJsonArray { object(R"({"sub":"first","name":"A"})"), object(R"({"sub":"second"})") });

    QJsonObject view = manager->getSettingsJson();
    EXPECT_EQ(view.value(HVA_SETTINGS_KEY).toObject().value("active").toString(), "first");
    EXPECT_EQ(view.value(HVA_SETTINGS_KEY).toObject().value("accounts").toArray().size(), 2);
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    EXPECT_EQ(view.value("defaults").toObject(),
        (QJsonObject { { "autostart", true }, { "install_ambrel_automatically", true },
            { "install_location", "~" + dataFolder.mid(m_home.path().size()) },
            { "shell_scripts_default_location", m_home.path() + "/bin" } }));

    // The page may not change the window's address or the install location.
    view.insert("internal", object(R"({"enabled":false,"ui":{"url":"https://elsewhere.invalid/"}})"));
    view.remove("install_location");
    view.insert("autostart", false);
    ASSERT_TRUE(manager->saveSettings(view).ok);

    const QJsonObject stored = fileContent();
    EXPECT_EQ(stored.value(HVA_SETTINGS_KEY), QJsonValue(object(R"({"active":"first"})")));
    EXPECT_FALSE(stored.contains("defaults"));
    EXPECT_EQ(stored.value("internal"), QJsonValue(object(R"({"enabled":true,"ui":{"url":"http://127.0.0.1:9/"}})")));
    EXPECT_EQ(stored.value("install_location").toString(), "/opt/t");
    EXPECT_FALSE(stored.value("autostart").toBool(true));
    EXPECT_EQ(manager->getSettings().internalUiUrl(), "http://127.0.0.1:9/");

    manager->resetSettings();
    EXPECT_FALSE(fileContent().contains("install_location"));
    EXPECT_TRUE(fileContent().value("autostart").toBool());
}

TEST_F(SettingsManagerTest, SettingsFileIsReadableByItsOwnerOnly)
{
    const QFileDevice::Permissions ownerOnly
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
    const QFileDevice::Permissions wide = ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    {
        auto manager = createManager();
        EXPECT_EQ(QFile::permissions(m_settingsFile), ownerOnly);
    }
    // A file an older build left readable by others is tightened at start and stays so.
    ASSERT_TRUE(QFile::setPermissions(m_settingsFile, wide));
    auto manager = createManager();
    EXPECT_EQ(QFile::permissions(m_settingsFile), ownerOnly);
    manager->updateSettings([](SelfSettings& settings) { settings.setActiveHVA("7001"); });
    EXPECT_EQ(fileContent().value(HVA_SETTINGS_KEY).toObject().value("active").toString(), "7001");
    EXPECT_EQ(QFile::permissions(m_settingsFile), ownerOnly);
}
