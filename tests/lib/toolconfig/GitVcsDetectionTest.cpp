/*
 * Checks how addExistingGitVcs finds a project's remote by reading ".git/config" in its folder.
 * Each case writes a small working copy under a temporary root, runs the detection on a Project
 * for it and compares the remote URLs the project then holds. The first test covers the config
 * syntax with a table; the second covers repeated calls and folders whose ".git" is absent, a file
 * or unreadable.
 */
#include "toolconfig/GitVcsDetection.h"

#include "toolconfig/Project.h"

#include "support/MessageRecorder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A working copy at root/name whose ".git/config" holds the given text.
Project workingCopy(const QTemporaryDir& root, const QString& name, const QByteArray& config)
{
    const QString path = root.filePath(name);
    QDir().mkpath(path + "/.git");
    QFile file(path + "/.git/config");
    // EXPECT is used because ASSERT needs a function that returns void. The file is closed, and so
    // flushed, when this helper returns, before the detection reads it.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(config);
    return Project(name, path, path, QString(), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
}

// An empty list means that no repository was added to the project.
QStringList remotesOf(const Project& project)
{
    QStringList urls;
    for (const VcsInfo& info : project.getVcsInfo())
        urls << info.getRemoteUrl();
    return urls;
}

} // namespace

TEST(GitVcsDetection, TakesTheFirstOriginUrl)
{
    const QByteArray core = "[core]\n\trepositoryformatversion = 0\n\tbare = false\n";
    // An empty remotes list means nothing may be found. The rows show that header matching is
    // exact: leading blanks or a second space before "origin" hide the section. The NUL row joins
    // byte arrays because a plain literal would be cut at the NUL.
    const struct {
        const char* name;
        QByteArray config;
        QStringList remotes;
    } rows[] = {
        { "tab-indented",
            core + "[remote \"origin\"]\n\turl = https://example.test/org/repo.git\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n",
            { "https://example.test/org/repo.git" } },
        { "query kept whole", "[remote \"origin\"]\nurl=https://example.test/a?x=1&y=2\n", { "https://example.test/a?x=1&y=2" } },
        { "value up to white space", "[remote \"origin\"]\n  url =   git@example.test:org/repo.git  # mirror\n",
            { "git@example.test:org/repo.git" } },
        { "pushurl skipped", "[remote \"origin\"]\n\tpushurl = https://push.example.test/r\n\turl = https://example.test/r\n",
            { "https://example.test/r" } },
        { "second url ignored", "[remote \"origin\"]\n\turl = https://example.test/one\n\turl = https://example.test/two\n",
            { "https://example.test/one" } },
        { "other remote ignored",
            "[remote \"upstream\"]\n\turl = https://example.test/up\n[remote \"origin\"]\n\turl = https://example.test/r\n",
            { "https://example.test/r" } },
        { "section ends at next header", "[remote \"origin\"]\n\tfetch = x\n[remote \"fork\"]\n\turl = https://example.test/fork\n", {} },
        { "empty value is no url", "[remote \"origin\"]\n\turl =\n\turl = https://example.test/r\n", { "https://example.test/r" } },
        { "indented header", "  [remote \"origin\"]\n\turl = https://example.test/r\n", {} },
        { "two spaces in header", "[remote  \"origin\"]\n\turl = https://example.test/r\n", {} },
        { "no origin", core, {} },
        { "text after a NUL dropped", QByteArray("[remote \"origin\"]\n\turl = https://example.test/r") + QByteArray(1, '\0') + "tail\n",
            { "https://example.test/r" } },
    };
    QTemporaryDir root;
    for (const auto& row : rows) {
        // The row name doubles as the folder name, so names must differ or two rows would share
        // one config file.
        Project project = workingCopy(root, QString::fromUtf8(row.name).replace(' ', '-'), row.config);
        addExistingGitVcs(project);
        EXPECT_EQ(remotesOf(project), row.remotes) << row.name;
    }
}

TEST(GitVcsDetection, OnlyAWorkingCopyWithAReadableConfig)
{
    QTemporaryDir root;
    Project twice = workingCopy(root, "twice", "[remote \"origin\"]\n\turl = https://example.test/r\n");
    addExistingGitVcs(twice);
    // A second run must not add the same remote again.
    addExistingGitVcs(twice);
    EXPECT_EQ(remotesOf(twice), QStringList { "https://example.test/r" });

    Project plain("plain", root.filePath("plain"), "", QString(), QDateTime());
    QDir().mkpath(plain.getFullPath());
    addExistingGitVcs(plain);
    EXPECT_FALSE(plain.hasVcs());

    // A ".git" file, as in linked worktrees, is not followed.
    Project linked("linked", root.filePath("linked"), "", QString(), QDateTime());
    QDir().mkpath(linked.getFullPath());
    QFile gitFile(linked.getFullPath() + "/.git");
    ASSERT_TRUE(gitFile.open(QIODevice::WriteOnly));
    gitFile.write("gitdir: /elsewhere\n");
    // Closing flushes the text to disk before the detection looks at the path.
    gitFile.close();
    addExistingGitVcs(linked);
    EXPECT_FALSE(linked.hasVcs());

    // A ".git" folder without a readable config is logged.
    Project unreadable("unreadable", root.filePath("unreadable"), "", QString(), QDateTime());
    // Making "config" a folder means it exists but cannot be opened as a file. Unlike cleared
    // permission bits, this also holds when the tests run as root.
    QDir().mkpath(unreadable.getFullPath() + "/.git/config");
    MessageRecorder recorder;
    addExistingGitVcs(unreadable);
    EXPECT_FALSE(unreadable.hasVcs());
    EXPECT_EQ(recorder.count(QtDebugMsg, "Git configuration file for " + unreadable.getFullPath() + " is not accessible"), 1);
}
