/*
 * Checks how a package's member list is divided among several unpacking runs, without unpacking
 * anything. A synthetic package large enough to split is built in memory and handed to the
 * planner. One test pins the exact patterns and folders of a three-run plan; the other alters the
 * same package one way at a time and expects no split. The second relies on the first, which shows
 * that the unaltered package does split at three runs.
 */
#include "install/ZipExtractionPlan.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The type is '-' for a file unless the caller passes 'd' for a folder or 'l' for a link. Folder
// names carry a trailing slash, link names do not.
PackageMember member(const QString& name, QChar type = QLatin1Char('-'))
{
    PackageMember result;
    result.type = type;
    result.name = name;
    result.size = 1000;
    return result;
}

// A tool-like package: its folders and 800 files in eight library folders.
QList<PackageMember> toolPackage()
{
    QList<PackageMember> members { member("tool/", 'd'), member("tool/lib/", 'd'), member("tool/readme.txt") };
    for (int folder = 0; folder < 8; ++folder)
        members.append(member(QStringLiteral("tool/lib/m%1/").arg(folder), 'd'));
    // The remainder deals files out in turn, 100 to each folder: file 9 becomes
    // tool/lib/m1/f9.bin.
    for (int file = 0; file < 800; ++file)
        members.append(member(QStringLiteral("tool/lib/m%1/f%2.bin").arg(file % 8).arg(file)));
    members.append(member("tool/lib/m1/current", 'l'));
    return members;
}

} // namespace

TEST(ZipExtractionPlanTest, SplitsIntoWholeFoldersEachUnpackedByOneRun)
{
    const ZipExtractionPlan plan = ZipExtractionPlan::make(toolPackage(), 3);
    ASSERT_TRUE(plan.isSplit());
    // Must stop the test on failure, since first() below needs a non-empty list.
    ASSERT_EQ(plan.patternsByRun().size(), 3);
    QStringList all;
    for (const QStringList& patterns : plan.patternsByRun()) {
        EXPECT_FALSE(patterns.isEmpty());
        all += patterns;
    }
    // Sorting leaves open which run gets which folder, while a pattern given to two runs would
    // still show up as a duplicate.
    all.sort();
    QStringList expected { "tool/", "tool/lib/", "tool/readme.txt" };
    for (int folder = 0; folder < 8; ++folder)
        expected.append(QStringLiteral("tool/lib/m%1/*").arg(folder));
    expected.sort();
    EXPECT_EQ(all, expected);
    // The members above the folders go to the first run by their exact names.
    EXPECT_TRUE(plan.patternsByRun().first().contains("tool/readme.txt"));
    QStringList folders { "tool", "tool/lib" };
    for (int folder = 0; folder < 8; ++folder)
        folders.append(QStringLiteral("tool/lib/m%1").arg(folder));
    folders.sort();
    // The plan's own list is not sorted here, so its order counts: parents come before their
    // subfolders, without trailing slashes.
    EXPECT_EQ(plan.foldersToCreate(), folders);
}

// Whatever could let one run write through what another made, or what
// unzip would not match literally, keeps the package in one run.
TEST(ZipExtractionPlanTest, OneRunWhenRunsCouldMeet)
{
    struct Row {
        const char* name;
        std::function<void(QList<PackageMember>&)> change;
        int runs;
    };
    const Row rows[] = {
        { "small package", [](QList<PackageMember>& members) { members = members.mid(0, 300); }, 3 },
        { "a single run", [](QList<PackageMember>&) {}, 1 },
        { "link in a parent's place", [](QList<PackageMember>& members) { members.append(member("tool/lib", 'l')); }, 3 },
        { "link in a folder's place", [](QList<PackageMember>& members) { members.append(member("tool/lib/m3", 'l')); }, 3 },
        { "file in a folder's place", [](QList<PackageMember>& members) { members.append(member("tool/lib/m3")); }, 3 },
        { "wildcard in a name", [](QList<PackageMember>& members) { members.append(member("tool/lib/m3/a*b")); }, 3 },
        { "bracket in a name", [](QList<PackageMember>& members) { members.append(member("tool/lib/[m3]/x")); }, 3 },
        { "backslash in a name", [](QList<PackageMember>& members) { members.append(member("tool\\lib/m3/x")); }, 3 },
        { "absolute name", [](QList<PackageMember>& members) { members.append(member("/tool/lib/m3/x")); }, 3 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh package for each row keeps one row's change from causing the next row's result.
        QList<PackageMember> members = toolPackage();
        row.change(members);
        EXPECT_FALSE(ZipExtractionPlan::make(members, row.runs).isSplit());
    }
}
