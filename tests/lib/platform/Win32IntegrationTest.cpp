/*
 * Checks the static calls of Win32Integration on a system other than Windows, first with the
 * default backend and then with a substitute. The first test pins the fixed answers: empty values,
 * false, or a result that is not ok and carries an error text. The second installs a recording
 * backend through setBackend and compares its log with the calls made. The installed backend is
 * shared by the static calls, so that test passes null at the end, before the recorder goes out of
 * scope.
 */
#include "platform/Win32Integration.h"
#include "platform/Win32IntegrationBackendLinux.h"

#include <gtest/gtest.h>

namespace {

// Overrides just the registry read and write; other calls keep the inherited Linux behaviour. Both
// log into one list, so a test can check their order relative to each other.
class RecordingBackend : public Win32IntegrationBackendLinux {
public:
    QString readRegValue(const RegistryHive& hive, const QString& path, const QString& name) override
    {
        // The hive is logged as its number, so LocalMachine gives "read 0 K n". Path and name go
        // into one arg call, which keeps a percent sign inside the path from being taken as a
        // placeholder for the name.
        calls << QStringLiteral("read %1 %2 %3").arg(static_cast<int>(hive)).arg(path, name);
        return QStringLiteral("stored");
    }
    void writeRegValue(const RegistryHive& hive, const QString& path, const QString& name, const QString& value) override
    {
        calls << QStringLiteral("write %1 %2 %3 %4").arg(static_cast<int>(hive)).arg(path, name, value);
    }
    QStringList calls;
};

} // namespace

TEST(Win32IntegrationTest, FixedResultsOffWindows)
{
    using Hive = Win32Integration::RegistryHive;
    EXPECT_EQ(static_cast<int>(Hive::LocalMachine), 0);
    EXPECT_EQ(static_cast<int>(Hive::CurrentUser), 1);

    EXPECT_TRUE(Win32Integration::extractIcon(QStringLiteral("/bin/sh")).isNull());
    Win32Integration::writeRegValue(Hive::CurrentUser, QStringLiteral("SOFTWARE\\Halvorn"), QStringLiteral("a"), QStringLiteral("b"));
    // The value written just before is not kept. QString's comparison treats null and empty as
    // equal, so either would pass.
    EXPECT_EQ(Win32Integration::readRegValue(Hive::CurrentUser, QStringLiteral("SOFTWARE\\Halvorn"), QStringLiteral("a")), QString());
    Win32Integration::deleteRegValue(Hive::CurrentUser, QStringLiteral("SOFTWARE\\Halvorn"), QStringLiteral("a"));
    EXPECT_FALSE(Win32Integration::processHasAtLeastOneVisibleWindow(1));
    EXPECT_FALSE(Win32Integration::isX86OnlyWindows());

    const auto elevated = Win32Integration::runProcessElevated(QStringLiteral("/bin/true"), {}, QString());
    EXPECT_FALSE(elevated.ok);
    EXPECT_EQ(elevated.error, "runProcessElevated is unsupported on non-Windows OS");

    const auto started = Win32Integration::startProcess(QStringLiteral("/bin/true"), {}, QString());
    EXPECT_FALSE(started.ok);
    EXPECT_EQ(started.error, "Win32::startProcess is unsupported on non-Windows OS");
    EXPECT_EQ(started.value, 0);

    const auto environment = Win32Integration::getCurrentUserEnvironment();
    EXPECT_FALSE(environment.ok);
    EXPECT_EQ(environment.error, "getCurrentUserEnvironment is unsupported on non-Windows OS");
    EXPECT_TRUE(environment.value.isEmpty());
}

TEST(Win32IntegrationTest, InstalledBackendAnswersUntilRemoved)
{
    using Hive = Win32Integration::RegistryHive;
    RecordingBackend recording;
    Win32IntegrationBackend* previous = Win32Integration::setBackend(&recording);
    ASSERT_NE(previous, nullptr);

    Win32Integration::writeRegValue(Hive::CurrentUser, QStringLiteral("K"), QStringLiteral("n"), QStringLiteral("v"));
    EXPECT_EQ(Win32Integration::readRegValue(Hive::LocalMachine, QStringLiteral("K"), QStringLiteral("n")), "stored");
    EXPECT_EQ(recording.calls, QStringList({ QStringLiteral("write 1 K n v"), QStringLiteral("read 0 K n") }));

    // Passing null hands back the recorder as the replaced backend. The next read returns an empty
    // string and the log stays at two entries, which shows that calls no longer reach it.
    EXPECT_EQ(Win32Integration::setBackend(nullptr), &recording);
    EXPECT_EQ(Win32Integration::readRegValue(Hive::LocalMachine, QStringLiteral("K"), QStringLiteral("n")), QString());
    EXPECT_EQ(recording.calls.size(), 2);
}
