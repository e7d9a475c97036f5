#include "EnvironmentDump.h"
#include "RemoteDebugging.h"

#include <gtest/gtest.h>

TEST(EnvironmentDump, MasksValuesOfCredentialNamesInAnyCase)
{
    const struct {
        const char* name;
        bool secret;
    } cases[] = {
        { "DEMO_API_TOKEN", true },
        { "client_secret", true },
        { "DB_PASSWORD", true },
        { "PassPhrase", true },
        { "SSH_KEY_FILE", true },
        { "monkey", true },
        { "AUTHORIZATION", true },
        { "aws_credentials", true },
        { "HOME", false },
        { "PATH", false },
        { "LANG", false },
    };
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        EXPECT_EQ(EnvironmentDump::isSecretName(name), c.secret) << c.name;
        const QString entry = EnvironmentDump::entry(name, QStringLiteral("s3cr3t-value"));
        EXPECT_EQ(entry.contains(QLatin1String("s3cr3t-value")), !c.secret) << c.name;
        EXPECT_TRUE(entry.startsWith(name + QLatin1Char('='))) << c.name;
    }
}

TEST(EnvironmentDump, MasksOnlyThePasswordOfAddressesInOtherValues)
{
    const struct {
        const char* value;
        const char* shown;
    } cases[] = {
        { "http://u:pw@h", "http://u:***@h" },
        { "http://u:pw@proxy.example:3128/", "http://u:***@proxy.example:3128/" },
        { "socks5://user:p@ss:word@h:1080", "socks5://user:***@h:1080" },
        { "http://user@h:8080", "http://user@h:8080" },
        { "http://h:8080/a:b@c", "http://h:8080/a:b@c" },
        { "a http://x:1@h and https://y:2@k", "a http://x:***@h and https://y:***@k" },
        { "/usr/bin:/bin", "/usr/bin:/bin" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(EnvironmentDump::maskUrlPasswords(QString::fromLatin1(c.value)), QString::fromLatin1(c.shown)) << c.value;
}

TEST(EnvironmentDump, ListsVariablesSortedCaseSensitively)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("a"), QStringLiteral("1"));
    environment.insert(QStringLiteral("Z"), QStringLiteral("2"));
    environment.insert(QStringLiteral("B_TOKEN"), QStringLiteral("3"));
    EXPECT_EQ(EnvironmentDump::entries(environment), QStringList({ "B_TOKEN=***", "Z=2", "a=1" }));
}

TEST(RemoteDebugging, DropsEveryDebuggingSwitchFromTheEngineFlags)
{
    const struct {
        const char* flags;
        const char* kept;
    } cases[] = {
        { "--remote-debugging-port=9222", "" },
        { "--disable-gpu --remote-debugging-port=9222 --remote-debugging-address=0.0.0.0 --lang=en", "--disable-gpu --lang=en" },
        { "-remote-debugging-port=1 --remote-debugging-pipe", "" },
        { "--no-sandbox", "--no-sandbox" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoteDebugging::withoutDebuggingSwitches(QString::fromLatin1(c.flags)), QString::fromLatin1(c.kept)) << c.flags;
}

TEST(RemoteDebugging, OnlyASnapshotBuildAsksAndOnlyWhenTheVariableIsSet)
{
    qunsetenv(RemoteDebugging::REQUEST_VARIABLE);
    EXPECT_FALSE(RemoteDebugging::isRequested(true));
    EXPECT_FALSE(RemoteDebugging::isRequested(false));
    qputenv(RemoteDebugging::REQUEST_VARIABLE, "1");
    EXPECT_TRUE(RemoteDebugging::isRequested(true));
    EXPECT_FALSE(RemoteDebugging::isRequested(false));
    qunsetenv(RemoteDebugging::REQUEST_VARIABLE);
}
