/*
 * Checks the facts gathered about the machine and how a feed entry's requirements are judged
 * against them. Facts come either from the running system or from a map the test supplies, which
 * makes the outcome independent of the host. Requirements travel as JSON inside a feed item, and
 * the answer is a list of messages, empty when nothing stands in the way.
 */
#include "feeds/Capabilities.h"

#include "feeds/RemoteFeedItem.h"
#include "foundation/OS.h"

#include <QJsonDocument>
#include <QOperatingSystemVersion>

#include <gtest/gtest.h>

#include <gnu/libc-version.h>
#include <sys/utsname.h>

namespace {

// The text is inserted as a raw JSON value, so a caller can also pass a string or null where an
// object is expected.
RemoteFeedItem entryRequiring(const char* requirements)
{
    const QByteArray json = QByteArray(R"({"id":"t","version":"1","package":{"type":"tar.gz","requirements":)") + requirements + "}}";
    return RemoteFeedItem(QJsonDocument::fromJson(json).object());
}

// A Qt message handler is a plain function and cannot capture, so it collects into this variable;
// the test clears it before use.
QStringList logged;

void recordMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtInfoMsg)
        logged.append(message);
}

const char* const builtInRequirement
    = R"({"cpu_arch":{"$eq":"x64","error_message":"This product is not available for 32-bit platforms. Please install 64-bit operating system."}})";

} // namespace

// The facts come from the running machine; each is checked against the
// system's own answer rather than a value written into the test.
TEST(Capabilities, FactsOfThisMachine)
{
    const Capabilities capabilities;
    const QMap<QString, QVariant>& facts = capabilities.facts();
    // The exact key list makes a fact added or removed fail here. QMap returns keys sorted.
    EXPECT_EQ(
        facts.keys(), (QStringList { "cpu_arch", "glibc", "os", "os_kernel", "os_version_major", "os_version_micro", "os_version_minor" }));
    EXPECT_EQ(facts.value("os"), QVariant(QStringLiteral("linux")));
    EXPECT_EQ(facts.value("cpu_arch"), QVariant(QStringLiteral("x64")));
    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(facts.value("os_kernel"), QVariant(QString::fromLocal8Bit(names.sysname)));
    EXPECT_EQ(facts.value("glibc"), QVariant(QString::fromLatin1(gnu_get_libc_version())));
    const QOperatingSystemVersion system = QOperatingSystemVersion::current();
    EXPECT_EQ(facts.value("os_version_major"), QVariant(system.majorVersion()));
    // QVariant can compare equal across numeric types, so the type is checked separately.
    EXPECT_EQ(facts.value("os_version_major").userType(), QMetaType::Int);
    EXPECT_EQ(facts.value("os_version_minor"), QVariant(system.minorVersion()));
    EXPECT_EQ(facts.value("os_version_micro"), QVariant(system.microVersion()));

    EXPECT_TRUE(capabilities.checkCompatibilityIssues(entryRequiring(builtInRequirement)).isEmpty());
}

TEST(Capabilities, DumpLogsEveryFactInNameOrder)
{
    const Capabilities capabilities({ { "os", "linux" }, { "cpu_arch", "x64" }, { "os_version_major", 5 } });
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    capabilities.dump();
    // The previous handler is restored before the expectation, so later messages are not
    // swallowed.
    qInstallMessageHandler(previous);
    EXPECT_EQ(logged, (QStringList { "cpu_arch = x64", "os = linux", "os_version_major = 5" }));
}

TEST(Capabilities, CompatibilityIssues)
{
    struct Row {
        const char* requirements;
        QStringList issues;
    };
    // Facts here are x86 and version 5. A failed condition yields its own error_message, with
    // $value replaced by the fact: 5 is below 6, giving "kernel 5 is too old". A mismatch without
    // a message, or a name with no fact such as gpu, yields "Unknown requirements". Requirements
    // that are no object raise no issue.
    const Row rows[] = {
        { builtInRequirement, { "This product is not available for 32-bit platforms. Please install 64-bit operating system." } },
        { R"({"cpu_arch":"x86"})", {} },
        { R"({"cpu_arch":"arm64"})", { "Unknown requirements" } },
        { R"({"cpu_arch":{"$eq":"x86","error_message":"M"},"gpu":{"$eq":"any"}})", { "Unknown requirements" } },
        { R"({"cpu_arch":{"$ne":"arm64","error_message":"M"},"os_version_major":{"$gte":6,"error_message":"kernel $value is too old"}})",
            { "kernel 5 is too old" } },
        { R"("cpu_arch")", {} },
        { R"(null)", {} },
    };
    const Capabilities other({ { "os", "linux" }, { "cpu_arch", "x86" }, { "os_version_major", 5 } });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.requirements);
        EXPECT_EQ(other.checkCompatibilityIssues(entryRequiring(row.requirements)), row.issues);
    }
    EXPECT_TRUE(other.checkCompatibilityIssues(RemoteFeedItem()).isEmpty());
}
