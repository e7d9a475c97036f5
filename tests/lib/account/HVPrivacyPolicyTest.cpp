/*
 * Runs HVPrivacyPolicy inside a temporary home and follows one consent through the places that
 * hold it: the preferences node or the Windows registry, the mirror in the settings file and the
 * cached copy of the text. Tests call start() for a policy over fresh settings, act on it, then
 * read the stored files or values directly instead of relying on its own answers. A second start()
 * over the same home plays a restart of the program. The version comparison is checked by itself,
 * without a home.
 */
#include "account/HVPrivacyPolicy.h"

#include "desktop/SettingsSeams.h"
#include "foundation/Constants.h"
#include "foundation/JavaPreferences.h"
#include "foundation/SettingsManager.h"
#include "foundation/Win32Integration.h"
#include "support/InMemorySecretStore.h"
#include "support/PrivateHome.h"
#include "support/ScopedPlatformOverride.h"
#include "support/Win32IntegrationTestBackend.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace {

// Readable and writable by its owner, nothing for group and others.
bool ownerOnly(QFileDevice::Permissions permissions)
{
    // Qt also reports what the current user may do in separate User flags. They are left out of
    // the mask, since for an owned file they are set as well and would make the check fail.
    const auto groupAndOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
        | QFileDevice::WriteOther | QFileDevice::ExeOther;
    return (permissions & groupAndOthers) == 0 && permissions.testFlag(QFileDevice::ReadOwner)
        && permissions.testFlag(QFileDevice::WriteOwner);
}

// Members are destroyed in reverse order, so the settings go before the secret store and the
// folder they work on. The constructor body runs after the members are built, which is why
// home.path() is already valid there.
class PrivacyPolicy : public ::testing::Test {
protected:
    PrivacyPolicy() { usePrivateHome(home.path()); }

    std::unique_ptr<HVPrivacyPolicy> start()
    {
        // Assigning here destroys the SettingsManager of an earlier start(), so a policy from that
        // start must not be used afterwards.
        settings = std::make_unique<SettingsManager>(home.filePath(".settings.json"), nullptr, desktopSettingsSeams(&secrets));
        return std::make_unique<HVPrivacyPolicy>(settings.get(), nullptr, PRIVACY_POLICY_SETTINGS_VERSION_KEY);
    }

    QString mirrored() const
    {
        // Parses the file anew on each call, so it sees what was written and not what the manager
        // holds in memory. A missing file, object or key ends in an empty string.
        QFile file(home.filePath(".settings.json"));
        file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).object().value("privacy_policy").toObject().value("eua_accepted_version").toString();
    }

    QTemporaryDir home;
    InMemorySecretStore secrets;
    std::unique_ptr<SettingsManager> settings;
};

} // namespace

TEST_F(PrivacyPolicy, AcceptingStoresTheBuiltInVersionEverywhere)
{
    auto policy = start();
    EXPECT_FALSE(policy->isAccepted());
    EXPECT_EQ(mirrored(), "");

    QSignalSpy accepted(policy.get(), &HVPrivacyPolicy::accepted);
    policy->accept(true);
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_TRUE(policy->isAccepted());
    const QString node = home.path() + "/.java/.userPrefs/halvorn/" + PREFERENCES_PATH + "/prefs.xml";
    // The path above follows the constant, so it would still match after a change to it. The
    // literal pins the folder name under which existing consents are found.
    EXPECT_EQ(PREFERENCES_PATH, R"(_!(!!cg"p!(}!}@"j!(k!|w"w!'8!b!"p!':!e@==)");
    QFile prefs(node);
    ASSERT_TRUE(prefs.open(QIODevice::ReadOnly));
    EXPECT_TRUE(prefs.readAll().contains(R"(<entry key="eua_accepted_version" value="1.2"/>)"));
    EXPECT_EQ(mirrored(), "1.2");

    const QString cached = home.path() + "/.local/share/Halvorn/PrivacyPolicy/eua.cached";
    EXPECT_EQ(HVPrivacyPolicy::cachedFilePath(), cached);
    QFile copy(cached);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_TRUE(copy.readLine().startsWith("<!-- 1.2 -->"));
    EXPECT_TRUE(ownerOnly(copy.permissions()));
    copy.close();

    // Again: the copy is replaced, not refused.
    QFile::setPermissions(cached, QFileDevice::ReadOwner);
    // The copy is now read-only, so opening it in place for writing would normally fail. The
    // owner's write permission being back shows that a new file took its place.
    policy->accept(true);
    EXPECT_EQ(accepted.count(), 2);
    EXPECT_TRUE(ownerOnly(QFile(cached).permissions()));

    // A later start mirrors the stored consent into fresh settings.
    QFile::remove(home.filePath(".settings.json"));
    // The settings file has just been deleted, so the "1.2" read next cannot be left over from it.
    EXPECT_TRUE(start()->isAccepted());
    EXPECT_EQ(mirrored(), "1.2");
}

TEST_F(PrivacyPolicy, RefusingRemovesTheMirrorAndTheWindowsValue)
{
    // Both the platform and the registry backend must be in place before start(), so that the
    // policy works under them from its construction.
    ScopedPlatformOverride windows(OS::Platform::Windows);
    Win32IntegrationTestBackend registry;
    auto policy = start();
    policy->accept(true);
    EXPECT_EQ(
        Win32Integration::readRegValue(Win32Integration::RegistryHive::CurrentUser, "SOFTWARE\\Halvorn\\Platform", "Halvorn.Accepted.eua"),
        "1.2");
    EXPECT_TRUE(policy->isAccepted());

    policy->accept(false);
    EXPECT_EQ(
        Win32Integration::readRegValue(Win32Integration::RegistryHive::CurrentUser, "SOFTWARE\\Halvorn\\Platform", "Halvorn.Accepted.eua"),
        "");
    EXPECT_EQ(mirrored(), "");
}

TEST(PrivacyPolicyConsent, MajorVersionsCompareAsNumbers)
{
    struct Case {
        const char* stored;
        const char* builtIn;
        bool holds;
    };
    // Only the part before the first dot counts, and it must be at least the built-in one: "1.0"
    // holds against "1.2" because 1 >= 1. As text "9" would beat "10", but 9 < 10 fails. "010" is
    // read as decimal 10, which passes against 9, where octal 8 would not.
    const Case cases[] = {
        { "0", "1.2", false },
        { "1.0", "1.2", true },
        { "1.2", "1.2", true },
        { "0.9", "1.2", false },
        { "2", "1.2", true },
        { "9", "10", false },
        { "10", "9", true },
        { "2", "10", false },
        { "010", "9", true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(HVPrivacyPolicy::consentHolds(c.stored, c.builtIn), c.holds) << c.stored << " against " << c.builtIn;
}

TEST_F(PrivacyPolicy, MachineIdsAreMadeOnceInTheRootNode)
{
    auto policy = start();
    const QString userId = policy->userIdOnMachine();
    const QString deviceId = policy->deviceId();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$").match(userId).hasMatch())
        << userId.toStdString();
    // Six digits of the date, one further digit and 36 characters, the length of a dashed id like
    // userId, make 43.
    EXPECT_EQ(deviceId.size(), 43);
    EXPECT_EQ(deviceId.left(6), QDate::currentDate().toString("ddMMyy"));
    EXPECT_EQ(deviceId.mid(6, 1), "3");
    EXPECT_EQ(JavaPreferences::read("", "user_id_on_machine"), userId);
    EXPECT_EQ(JavaPreferences::read("", "device_id"), deviceId);

    // A stored id wins, whatever its date.
    JavaPreferences::write("", "device_id", "0101203" + deviceId.mid(7));
    // The stored id now begins with 010120, so an id made anew today would differ in its first six
    // digits.
    auto restarted = start();
    EXPECT_EQ(restarted->userIdOnMachine(), userId);
    EXPECT_EQ(restarted->deviceId(), "0101203" + deviceId.mid(7));
}
