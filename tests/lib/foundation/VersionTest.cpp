#include "foundation/Version.h"

#include <gtest/gtest.h>

namespace {

struct Comparison {
    const char* left;
    const char* right;
    bool less;
    bool equal;
};

// Every row of the comparison table, plus the neighbouring pairs of the
// qualifier chain; each row also checks the mirrored comparison.
const Comparison comparisons[] = {
    { "2019.3.1", "2019.3.2", true, false },
    { "2019.9", "2019.10", true, false },
    { "193.5233.102", "193.5662.73", true, false },
    { "2019.3", "2019.3.1", true, false },
    { "1.0", "1.0.0", true, false },
    { "1.07", "1.7", false, true },
    { "2019.3", "2019.3 EAP", true, false },
    { "2019.3 SNAPSHOT", "2019.3 EAP", true, false },
    { "2019.3 EAP", "2019.3 RC", true, false },
    { "2019.3 RC", "2019.3 final", true, false },
    { "2019.3 final", "2019.3 foo", true, false },
    { "2019.3-alpha", "2019.3-beta", true, false },
    { "2019.3 RC", "2019.3.1", true, false },
    { "1.x", "1.1", true, false },
    { "1..2", "1.2", true, false },
    { "", "0", true, false },
    { "4294967296", "1", true, false },
    { "EAP1", "eap2", false, true },
    { "2019.03", "2019.3", false, true },
    { "rc1", "RC2", false, true },
    { "2019.3 pre", "2019.3 rc", true, false },
    { "2019.3 beta", "2019.3 pre", true, false },
    { "2019.3 RTM", "2019.3 release", false, true },
    { "4294967295", "4294967296", false, false },
};

} // namespace

TEST(Version, ComparisonTable)
{
    for (const Comparison& row : comparisons) {
        const Version left(QString::fromUtf8(row.left));
        const Version right(QString::fromUtf8(row.right));
        SCOPED_TRACE(std::string(row.left) + " vs " + row.right);
        EXPECT_EQ(left < right, row.less);
        EXPECT_EQ(left == right, row.equal);
        EXPECT_EQ(right == left, row.equal);
        EXPECT_EQ(left <= right, row.less || row.equal);
        if (row.less || row.equal)
            EXPECT_FALSE(right < left);
        else
            EXPECT_TRUE(right < left);
    }
}

TEST(Version, EntriesAndMajorVersion)
{
    struct Row {
        const char* text;
        QStringList entries; // "N<number>" for a number pair, else the marker
        const char* major;
    };
    const Row rows[] = {
        { "2019.3.1", { "N2019", "N3", "N1" }, "2019" },
        { "193.5233.102", { "N193", "N5233", "N102" }, "193" },
        { "2019.3", { "N2019", "N3" }, "2019" },
        { "2019.3 EAP", { "N2019", "N3", "_v00025" }, "2019" },
        { "2019.3-eap", { "N2019", "N3", "_v00025" }, "2019" },
        { "2019.3 RC1", { "N2019", "N3", "_v00050" }, "2019" },
        { "1.07", { "N1", "N7" }, "1" },
        { "1..2", { "N1", "_v00111", "N2" }, "1" },
        { "", { "_v00111" }, "0" },
        { "4294967296", { "_v00111" }, "0" },
        { "abc", { "_v00030" }, "0" },
        { "007.1", { "N7", "N1" }, "7" },
        { "2019", { "N2019" }, "2019" },
        { "..", { "_v00111", "_v00111", "_v00111" }, "_v00111" }, // the second entry as it is
        { "a\tb", { "_v00030", "_v00111" }, "_v00111" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const Version version(QString::fromUtf8(row.text));
        QStringList entries;
        const QList<QVariant>& raw = version.entries();
        for (int i = 0; i < raw.size(); ++i) {
            if (raw.at(i).toString() == QLatin1String("_v90010")) {
                entries << QStringLiteral("N") + QString::number(raw.at(i + 1).value<quint32>());
                ++i;
            } else {
                entries << raw.at(i).toString();
            }
        }
        EXPECT_EQ(entries, row.entries);
        EXPECT_EQ(version.majorVersion(), QString::fromUtf8(row.major));
        EXPECT_EQ(version.toString(), QString::fromUtf8(row.text));
    }
}

TEST(Version, SelfAndCopyAreEqualNotLess)
{
    const Version v(QStringLiteral("2020.1 EAP"));
    const Version copy = v; // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_TRUE(v == copy);
    EXPECT_FALSE(v < v);
    EXPECT_TRUE(v <= copy);
}
