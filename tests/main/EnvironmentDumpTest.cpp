#include "EnvironmentDump.h"
#include "RemoteDebugging.h"

#include <gtest/gtest.h>

// Any variable may carry a secret, whatever its name: only the short list of
// harmless ones shows its value, and addresses among those lose their user
// information and query values.
TEST(EnvironmentDump, ShowsValuesOfHarmlessVariablesOnly)
{
    const struct {
        const char* name;
        const char* value;
        const char* shown; // nullptr: masked
    } cases[] = {
        { "GH_PAT", "ghp_ENVSECRET1", nullptr },
        { "SESSION_COOKIE", "ENVSECRET2", nullptr },
        { "WEBHOOK_URL", "https://hooks.example/in?sig=ENVSECRET3", nullptr },
        { "SENTRY_DSN", "https://ENVSECRET4@o1.ingest.example/2", nullptr },
        { "DEMO_API_TOKEN", "ENVSECRET5", nullptr },
        { "http_proxy", "http://u:ENVSECRET6@proxy.example:3128", nullptr },
        { "HALVORN_AMBREL_GH_PAT", "ENVSECRET7", nullptr },
        { "AMBREL_JOBS", "4", nullptr },
        { "XDG_SESSION_COOKIE", "ENVSECRET8", nullptr },
        { "path", "/usr/bin", nullptr },
        { "PATH", "/usr/local/bin:/usr/bin:/bin", "/usr/local/bin:/usr/bin:/bin" },
        { "LANG", "de_DE.UTF-8", "de_DE.UTF-8" },
        { "LC_ALL", "C", "C" },
        { "XDG_RUNTIME_DIR", "/run/user/1000", "/run/user/1000" },
        { "DISPLAY", ":0", ":0" },
        { "WAYLAND_DISPLAY", "wayland-0", "wayland-0" },
        { "DESKTOP_SESSION", "gnome", "gnome" },
        { "HOME", "/home/u", "/home/u" },
        { "SHELL", "/bin/bash", "/bin/bash" },
        { "SSL_CERT_DIR", "/etc/ssl/certs", "/etc/ssl/certs" },
        { "AMBREL_DOWNLOAD_SERVER", "https://u:ENVSECRET9@download.example/?key=ENVSECRET10", "https://download.example/?key=***" },
        { "AMBREL_HVA_BASE_URL", "http://127.0.0.1:8080", "http://127.0.0.1:8080" },
    };
    for (const auto& c : cases) {
        const QString entry = EnvironmentDump::entry(QString::fromLatin1(c.name), QString::fromLatin1(c.value));
        EXPECT_EQ(entry.toStdString(), std::string(c.name) + '=' + (c.shown ? c.shown : EnvironmentDump::MASK));
        EXPECT_FALSE(entry.contains(QLatin1String("ENVSECRET"))) << c.name;
    }
}

TEST(EnvironmentDump, ListsVariablesSortedCaseSensitively)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/h"));
    environment.insert(QStringLiteral("B_TOKEN"), QStringLiteral("3"));
    environment.insert(QStringLiteral("a"), QStringLiteral("1"));
    EXPECT_EQ(EnvironmentDump::entries(environment), QStringList({ "B_TOKEN=***", "HOME=/h", "LANG=C", "a=***" }));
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
