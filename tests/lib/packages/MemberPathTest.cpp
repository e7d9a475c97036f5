/*
 * Checks how a member name from a tar or zip, together with a strip count, becomes a kind, a
 * cleaned path and the prefix that was stripped. One table holds the cases, and a single loop
 * sends each row to the tar or the zip function and compares the outcome. The same name can differ
 * between the two formats, so a rule changed for one needs its rows compared with those of the
 * other.
 */
#include "packages/MemberPath.h"

#include <gtest/gtest.h>

#include <string>

// Every spelling of one place comes out as one name, stripped as the
// package's own tool strips; ".." is judged on what the stripping leaves.
TEST(MemberPath, EverySpellingOfAPlaceIsOneName)
{
    struct Row {
        const char* format;
        const char* name;
        bool folder;
        int strip;
        MemberPath::Kind kind;
        const char* path;
        const char* strippedPrefix;
    };
    // Two rows show the order of the steps. "top//a/x" with strip 2 leaves "x", so the doubled
    // slash is not counted as a component. "top/../../x" with strip 1 loses "top" and still has
    // "../../x", which leads outside.
    const Row rows[] = {
        { "tar", "top/a/x", false, 0, MemberPath::INSIDE, "top/a/x", "" },
        { "tar", "top//a/./x", false, 0, MemberPath::INSIDE, "top/a/x", "" },
        { "tar", "./top/a/", true, 0, MemberPath::INSIDE, "top/a", "" },
        { "tar", "/top/a", false, 0, MemberPath::INSIDE, "top/a", "" },
        { "tar", "./", true, 0, MemberPath::BUILD_FOLDER, "", "" },
        { "tar", "top/.", true, 1, MemberPath::BUILD_FOLDER, "", "top" },
        // tar counts "." as a component and drops members with too few.
        { "tar", "./top/a/x", false, 1, MemberPath::INSIDE, "top/a/x", "." },
        { "tar", "top//a/x", false, 2, MemberPath::INSIDE, "x", "top/a" },
        { "tar", "top/", true, 1, MemberPath::STRIPPED_AWAY, "", "" },
        { "tar", "readme.txt", false, 1, MemberPath::STRIPPED_AWAY, "", "" },
        { "tar", "top/../../x", false, 1, MemberPath::LEADS_OUTSIDE, "", "" },
        { "tar", "../top/x", false, 1, MemberPath::LEADS_OUTSIDE, "", "" },
        { "tar", "top/a/..", true, 0, MemberPath::LEADS_OUTSIDE, "", "" },
        // A zip's stripping lifts folders: a file keeps its own name.
        { "zip", "top//a/./x", false, 0, MemberPath::INSIDE, "top/a/x", "" },
        { "zip", "./tool/bin/x", false, 1, MemberPath::INSIDE, "bin/x", "tool" },
        { "zip", "readme.txt", false, 1, MemberPath::INSIDE, "readme.txt", "" },
        { "zip", "tool/.hidden", false, 2, MemberPath::INSIDE, ".hidden", "tool" },
        { "zip", "tool/bin/", true, 1, MemberPath::INSIDE, "bin", "tool" },
        { "zip", "tool/bin/", true, 2, MemberPath::STRIPPED_AWAY, "", "" },
        { "zip", "./", true, 0, MemberPath::BUILD_FOLDER, "", "" },
        { "zip", "/top/x", false, 0, MemberPath::LEADS_OUTSIDE, "", "" },
        { "zip", "../top/x", false, 1, MemberPath::LEADS_OUTSIDE, "", "" },
        { "zip", "top\\..\\..\\x", false, 0, MemberPath::LEADS_OUTSIDE, "", "" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.format) + " '" + row.name + "' strip " + std::to_string(row.strip));
        // The tar function takes no folder flag, so that column matters to zip rows only: with
        // strip 1 the file "readme.txt" stays, while the folder "tool/bin/" with strip 2 is
        // stripped away.
        const MemberPath placed = std::string(row.format) == "tar" ? MemberPath::ofTarMember(row.name, row.strip)
                                                                   : MemberPath::ofZipMember(row.name, row.folder, row.strip);
        EXPECT_EQ(placed.kind, row.kind);
        EXPECT_EQ(placed.path, QByteArray(row.path));
        // For the other kinds the prefix is not compared, and the empty string in their rows is
        // only a filler.
        if (row.kind == MemberPath::INSIDE || row.kind == MemberPath::BUILD_FOLDER) {
            EXPECT_EQ(placed.strippedPrefix, QByteArray(row.strippedPrefix));
        }
    }
}
