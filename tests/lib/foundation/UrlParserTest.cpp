#include "foundation/UrlParser.h"

#include <gtest/gtest.h>

namespace {

const QString PATTERN
    = QStringLiteral("((?<protocol>\\w+)(?:://)){0,1}((?<username>[\\w\\-\\.]+)((?::)(?<password>[^@\\s]+)){0,1}(?:@)){0,1}"
                     "(?<host>[^/:\\s]+)((?::)(?<port>[0-9]+)){0,1}((?:[:/])(?<path>([^\\s/]+/)*([^\\s/]+/|[^\\s\\?/]+)){0,1}){0,1}"
                     "((?:\\?)(?<query>[^\\s\\?]+)){0,1}");

} // namespace

TEST(UrlParser, Remotes)
{
    struct Row {
        const char* url;
        const char* protocol;
        const char* username;
        const char* password;
        const char* host;
        const char* port;
        const char* path;
        const char* query;
    };
    const Row rows[] = {
        { "https://vcs-server/org/repo.git", "https", "", "", "vcs-server", "", "org/repo.git", "" },
        { "git@vcs-server:org/repo.git", "", "git", "", "vcs-server", "", "org/repo.git", "" },
        { "ssh://git@vcs-server:22/org/repo", "ssh", "git", "", "vcs-server", "22", "org/repo", "" },
        { "https://user:secret@vcs-server/a/b/?x=1", "https", "user", "secret", "vcs-server", "", "a/b/", "x=1" },
        { "https://vcs-server/a/b more", "https", "", "", "vcs-server", "", "a/b", "" },
        { "/home/u/repo", "", "", "", "home", "", "u/repo", "" },
        { "", "", "", "", "", "", "", "" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        const UrlParser parser(QString::fromUtf8(row.url), PATTERN);
        EXPECT_EQ(parser.protocol(), row.protocol);
        EXPECT_EQ(parser.username(), row.username);
        EXPECT_EQ(parser.password(), row.password);
        EXPECT_EQ(parser.host(), row.host);
        EXPECT_EQ(parser.port(), row.port);
        EXPECT_EQ(parser.path(), row.path);
        EXPECT_EQ(parser.query(), row.query);
        EXPECT_EQ(parser.raw().size(), 7);
    }
}

TEST(UrlParser, InvalidPatternLeavesPartsEmpty)
{
    const UrlParser parser(QStringLiteral("https://host/x"), QStringLiteral("(unclosed"));
    EXPECT_EQ(parser.raw().size(), 7);
    EXPECT_TRUE(parser.host().isEmpty());
}
