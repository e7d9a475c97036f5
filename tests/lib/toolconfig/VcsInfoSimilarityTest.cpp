/*
 * Checks VcsInfo::isSimilar, which decides whether two repository URLs mean the same repository.
 * Most checks come from a table of URL pairs whose host letters are expanded just before the
 * comparison, each pair being tried in both directions. A second test pins down that the relaxed
 * rules depend on the exact spelling of the public host.
 */
#include "toolconfig/VcsInfo.h"

#include <gtest/gtest.h>

namespace {

// G is the public host with relaxed rules, H any other host.
QString onPublicHost(QString url) { return url.replace(QStringLiteral("G"), VcsInfo::PUBLIC_GIT_HOST); }

} // namespace

TEST(VcsInfoSimilarity, Table)
{
    const struct {
        const char* a;
        const char* b;
        bool similar;
    } rows[] = {
        // Public host: ".git" dropped, http, https, ssh and scp-like agree.
        { "git@G:org/repo.git", "https://G/org/repo", true },
        { "ssh://git@G/org/repo.git", "https://G/org/repo.git", true },
        { "https://G/org/repo.git", "https://G/org/repo", true },
        { "http://G/org/repo", "https://G/org/repo/", true },
        { "git://G/org/repo", "https://G/org/repo", false },
        { "https://G/org/repo", "https://G/org/other", false },
        // Other hosts: paths exact apart from a trailing "/".
        { "git@H:org/repo.git", "https://H/org/repo.git", true },
        { "git@H:org/repo.git", "http://H/org/repo.git", true },
        { "https://H/org/repo.git", "https://H/org/repo", false },
        { "https://H/org/repo/", "https://H/org/repo", true },
        { "ssh://git@H/org/repo.git", "https://H/org/repo.git", false },
        { "ssh://git@H/org/repo.git", "git@H:org/repo.git", false },
        { "ssh://git@H/org/repo.git", "ssh://other@H/org/repo.git", true },
        // Hosts, ports, credentials and queries.
        { "https://H:8443/org/repo", "https://H/org/repo", false },
        { "https://H:8443/org/repo", "https://H:8443/org/repo", true },
        { "https://H:8443/org/repo", "https://H:9443/org/repo", false },
        { "https://H/org/repo", "https://Example.test/org/repo", false },
        { "https://u1@H/a", "https://u2:secret@H/a", true },
        { "https://H/a?x=1", "https://H/a?y=2", true },
        { "https://H/a", "https://I/a", false },
        // An absolute local path: its first folder reads as the host.
        { "/srv/git/repo.git", "srv/git/repo.git", true },
        { "/srv/git/repo.git", "/srv/other/repo.git", false },
    };
    for (const auto& row : rows) {
        const QString a = onPublicHost(QString::fromUtf8(row.a)).replace(QStringLiteral("H"), QStringLiteral("example.test"));
        const QString b = onPublicHost(QString::fromUtf8(row.b)).replace(QStringLiteral("H"), QStringLiteral("example.test"));
        EXPECT_EQ(VcsInfo(a).isSimilar(VcsInfo(b)), row.similar) << row.a << " vs " << row.b;
        // Similarity must be symmetric, so the swapped pair has the same expected value.
        EXPECT_EQ(VcsInfo(b).isSimilar(VcsInfo(a)), row.similar) << row.b << " vs " << row.a;
    }
}

TEST(VcsInfoSimilarity, RelaxedRulesFollowTheExactPublicHost)
{
    QString upperHost = VcsInfo::PUBLIC_GIT_HOST.toUpper();
    // In capitals the host falls under the rules for other hosts, where a missing ".git" makes the
    // paths differ.
    EXPECT_FALSE(VcsInfo("https://" + upperHost + "/org/repo.git").isSimilar(VcsInfo("https://" + upperHost + "/org/repo")));
    // The paths are equal here, so the case of the host alone makes the result false.
    EXPECT_FALSE(VcsInfo("https://" + VcsInfo::PUBLIC_GIT_HOST + "/org/repo").isSimilar(VcsInfo("https://" + upperHost + "/org/repo")));
}
