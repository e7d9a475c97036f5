/*
 * Checks that checkPATHVar compares a directory with whole PATH entries as plain text: no trailing
 * slash, parent folder or other letter case matches.
 */
#include "foundation/PathVariable.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

TEST(PathVariable, MatchesWholeEntriesLiterally)
{
    struct Row {
        const char* path; // nullptr: PATH unset
        const char* directory;
        bool found;
    };
    // "/a::/b" has an empty entry between its two colons, so the empty directory is found there
    // but not in "/a:/b".
    const Row rows[] = {
        { "/usr/local/bin:/usr/bin", "/usr/bin", true },
        { "/usr/local/bin:/usr/bin", "/usr/bin/", false },
        { "/usr/local/bin:/usr/bin", "/usr", false },
        { "/usr/local/bin:/usr/bin", "/USR/BIN", false },
        { "/a::/b", "", true },
        { "/a:/b", "", false },
        { nullptr, "/usr/bin", false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.path ? row.path : "(unset)") + " " + row.directory);
        ScopedEnvironment environment;
        if (row.path)
            environment.set("PATH", row.path);
        else
            environment.unset("PATH");
        EXPECT_EQ(checkPATHVar(row.directory), row.found);
    }
}
