/*
 * Checks which folders and programs count as changeable by the user alone, and the exact words of
 * each refusal. The tests build real folders, files and links below a temporary base, set owner,
 * group and mode, and compare what FolderTrust::problem or launchProblem returns, where empty
 * means accepted. checkInstallLocation and checkLaunch are expected to wrap that same text in a
 * longer sentence. Giving something to a second owner or group needs the superuser, so those parts
 * depend on AnotherUser::canPlay.
 */
#include "foundation/FolderTrust.h"

#include "support/AnotherUser.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder below the test's own with the given owner and mode.
void makeFolder(const QString& path, uid_t owner, mode_t mode)
{
    // A failing ASSERT returns from this function only, which therefore has to be void; the
    // calling test goes on.
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
    // A group id of -1 leaves the group as it is. The separate chmod is needed because the mode
    // mkpath gives depends on the umask.
    ASSERT_EQ(chown(QFile::encodeName(path).constData(), owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Falls back to the number where the system has no account for the id. Whole messages are
// compared, so both forms have to match what FolderTrust prints.
QString anotherUsersName()
{
    const passwd* entry = getpwuid(AnotherUser::ID);
    return entry != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("user id %1").arg(AnotherUser::ID);
}

} // namespace

// The install location and the folders above it, as another local user could
// have made them: each one refused with why, a location of the user's own
// under a folder of the user's own accepted.
TEST(FolderTrust, OnlyFoldersNoOneElseCanChangeOrSwapPass)
{
    if (!AnotherUser::canPlay())
        GTEST_SKIP() << "folders of another user need the superuser";
    const uid_t own = geteuid();
    const uid_t other = AnotherUser::ID;
    const QString otherName = anotherUsersName();
    // Folder entries a row leaves out are zero-initialised; their null name makes the loop below
    // skip them.
    const struct {
        const char* setUp;
        // Folders below the base, outermost first: name, owner, mode.
        struct {
            const char* name;
            bool ofAnotherUser;
            mode_t mode;
        } folders[3];
        const char* location; // below the base; need not exist
        // Empty means accepted. A 0777 folder of another user is at fault twice, and its row
        // expects the owner to be reported, not the write access.
        QString problem; // %1: the base
    } cases[] = {
        { "the user's own folder", { { "tools", false, 0755 } }, "tools", QString() },
        { "a folder the user is yet to make in one of the user's own", { { "data", false, 0700 } }, "data/tools/new", QString() },
        { "the user's own, writable by the user's private group", { { "tools", false, 0770 } }, "tools", QString() },
        { "a shared sticky folder", { { "shared", false, 01777 } }, "shared", "other users can write to %1/shared" },
        { "a folder of the user's own in another user's sticky folder", { { "shared", true, 01777 }, { "shared/tools", false, 0700 } },
            "shared/tools", "%1/shared belongs to another user (" + otherName + ")" },
        { "a 0777 folder of another user", { { "tools", true, 0777 } }, "tools", "%1/tools belongs to another user (" + otherName + ")" },
        { "another user's closed folder", { { "tools", true, 0755 } }, "tools", "%1/tools belongs to another user (" + otherName + ")" },
        { "the user's own folder under one another user can write", { { "open", true, 0777 }, { "open/tools", false, 0700 } }, "open/tools",
            "%1/open belongs to another user (" + otherName + ")" },
        { "the user's own folder two levels under one another user can write",
            { { "open", true, 0777 }, { "open/mine", false, 0700 }, { "open/mine/tools", false, 0700 } }, "open/mine/tools",
            "%1/open belongs to another user (" + otherName + ")" },
        { "a folder yet to make in another user's folder", { { "open", true, 0777 } }, "open/tools",
            "%1/open belongs to another user (" + otherName + ")" },
        { "the user's own folder, writable by others", { { "tools", false, 0777 } }, "tools", "other users can write to %1/tools" },
        { "the user's own folder under the user's own that others can write to", { { "open", false, 0757 }, { "open/tools", false, 0700 } },
            "open/tools", "other users can write to %1/open" },
    };
    // In the row for open/mine/tools both inner folders are the user's own with 0700, yet %1/open
    // is expected to be named: whoever controls a folder can rename what lies in it and put
    // something else there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setUp);
        // Rows reuse names such as tools, so each gets a fresh base. 0755 lets neither group nor
        // others write, so the base adds no finding of its own.
        QTemporaryDir base;
        ASSERT_EQ(chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
        for (const auto& folder : c.folders) {
            if (folder.name != nullptr)
                makeFolder(base.filePath(QString::fromLatin1(folder.name)), folder.ofAnotherUser ? other : own, folder.mode);
        }
        const QString location = base.filePath(QString::fromLatin1(c.location));
        // An empty problem is kept away from arg, which warns when there is no %1 to replace.
        EXPECT_EQ(FolderTrust::problem(location), c.problem.isEmpty() ? QString() : c.problem.arg(base.path()));
        const Result<void> checked = FolderTrust::checkInstallLocation(location);
        EXPECT_EQ(checked.ok, c.problem.isEmpty());
        if (!checked.ok) {
            EXPECT_EQ(checked.error,
                "The install location " + location + " is not safe: " + c.problem.arg(base.path())
                    + ". Choose a folder that only you can change.");
        }
    }
}

// Group write is the user's alone only in the user's private group.
TEST(FolderTrust, AFolderAnotherGroupCanWriteToIsRefused)
{
    if (!AnotherUser::canPlay())
        GTEST_SKIP() << "a folder of another group needs the superuser";
    QTemporaryDir base;
    const QString tools = base.filePath("tools");
    // Owner and mode match the 0770 row accepted in the test above. The chown that follows keeps
    // the owner with -1 and swaps the group, so the group alone makes the difference.
    makeFolder(tools, geteuid(), 0770);
    ASSERT_EQ(chown(QFile::encodeName(tools).constData(), static_cast<uid_t>(-1), AnotherUser::ID), 0);
    const group* entry = getgrgid(AnotherUser::ID);
    const QString name = entry != nullptr ? QString::fromLocal8Bit(entry->gr_name) : QStringLiteral("group id %1").arg(AnotherUser::ID);
    EXPECT_EQ(FolderTrust::problem(tools), "the group " + name + " can write to " + tools);
    // The foreign group stays and loses only its write access, which is enough for the folder to
    // pass.
    ASSERT_EQ(chmod(QFile::encodeName(tools).constData(), 0750), 0);
    EXPECT_EQ(FolderTrust::problem(tools), QString());
}

// The user's group counts as private only while no other account is in it:
// neither as a member nor by having it as its primary group. The check runs
// in a private mount namespace whose account files add the other account.
TEST(FolderTrust, TheUsersGroupIsPrivateOnlyWhileNoOtherAccountIsInIt)
{
    if (!AnotherUser::canPlay())
        GTEST_SKIP() << "other account files need the superuser";
    const passwd* own = getpwuid(geteuid());
    const group* ownGroup = own != nullptr ? getgrgid(own->pw_gid) : nullptr;
    // Covers both lookups: without an account entry ownGroup is null too, so own can be read from
    // here on.
    ASSERT_NE(ownGroup, nullptr);
    const QString groupName = QString::fromLocal8Bit(ownGroup->gr_name);
    const QString gid = QString::number(own->pw_gid);
    const QByteArray systemPasswd = [] {
        QFile file("/etc/passwd");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    const QByteArray systemGroup = [] {
        QFile file("/etc/group");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_FALSE(systemPasswd.isEmpty());
    QTemporaryDir base;
    const QString tools = base.filePath("tools");
    // Others cannot write with 0775, so the outcome rests on the group. It is set explicitly
    // below, as a new folder may take its parent's group instead of the user's.
    makeFolder(tools, geteuid(), 0775);
    ASSERT_EQ(chown(QFile::encodeName(tools).constData(), static_cast<uid_t>(-1), own->pw_gid), 0);
    const QString refused = "the group " + groupName + " can write to " + tools;
    // The alias shares the user's id and so is the same user under a second name. The account
    // mate, id 4242, enters the group once through the group field of its own line and once, with
    // 4242 as its primary group, through the member list.
    const struct {
        const char* accounts;
        QString addedAccount; // a line of /etc/passwd
        QString groupMembers; // the user's group's members
        QString problem;
    } cases[] = {
        { "the user alone", QString(), QString(), QString() },
        { "another name of the user's own id", "alias:x:" + QString::number(geteuid()) + ":" + gid + "::/:/bin/sh", QString(), QString() },
        { "another account whose primary group it is", "mate:x:4242:" + gid + "::/nonexistent:/usr/sbin/nologin", QString(), refused },
        { "another account listed as its member", "mate:x:4242:4242::/nonexistent:/usr/sbin/nologin", "mate", refused },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accounts);
        QByteArray passwdText = systemPasswd;
        if (!c.addedAccount.isEmpty())
            passwdText += c.addedAccount.toUtf8() + '\n';
        QByteArray groupText;
        // The user's group line is rebuilt with the row's members alone, dropping those the system
        // may list. The colon in the prefix keeps a group dev from also matching devops. Empty
        // pieces, such as the one after the final newline, are left out.
        for (const QByteArray& line : systemGroup.split('\n')) {
            if (line.startsWith(groupName.toUtf8() + ':'))
                groupText += groupName.toUtf8() + ":x:" + gid.toUtf8() + ':' + c.groupMembers.toUtf8() + '\n';
            else if (!line.isEmpty())
                groupText += line + '\n';
        }
        QFile passwdFile(base.filePath("passwd"));
        QFile groupFile(base.filePath("group"));
        ASSERT_TRUE(passwdFile.open(QIODevice::WriteOnly | QIODevice::Truncate) && passwdFile.write(passwdText) == passwdText.size());
        ASSERT_TRUE(groupFile.open(QIODevice::WriteOnly | QIODevice::Truncate) && groupFile.write(groupText) == groupText.size());
        // Closing flushes what QFile still buffers; the probe is another process and reads the
        // files by path.
        passwdFile.close();
        groupFile.close();
        QProcess probe;
        // The argument after the script becomes $0, so the two files are $1 and $2, the probe $3
        // and the folder $4. A failed mount ends the chain with a non-zero code, so the probe
        // cannot judge by the real account files.
        probe.start("unshare",
            { "--mount", "sh", "-c", R"(mount --bind "$1" /etc/passwd && mount --bind "$2" /etc/group && exec "$3" "$4")", "sh",
                passwdFile.fileName(), groupFile.fileName(), AMBREL_TRUST_PROBE, tools });
        ASSERT_TRUE(probe.waitForFinished(60000));
        // The probe is expected to exit with 0 for a refusal too, and to print the reason without
        // a final newline.
        ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
        EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()), c.problem);
    }
}

// What a tool start runs: the program itself, or a folder on its way, that
// someone else could change lets them choose what runs.
TEST(FolderTrust, AProgramPassesOnlyWhileNoOneElseCanChangeItOrTheFoldersOnItsWay)
{
    QTemporaryDir base;
    ASSERT_EQ(chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
    const QString build = base.filePath("build");
    const QString program = build + "/bin/tool.sh";
    const struct {
        const char* setUp;
        const char* opened; // below the base; empty: none
        mode_t mode;
        QString problem; // %1: the base
    } cases[] = {
        { "the user's own, closed to others", "", 0, QString() },
        { "the program open to others", "build/bin/tool.sh", 0757, "other users can write to %1/build/bin/tool.sh" },
        { "its folder open to others", "build/bin", 0777, "other users can write to %1/build/bin" },
        { "the build's folder open to others", "build", 0757, "other users can write to %1/build" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setUp);
        // The rows share one base, so each round first undoes what the row before opened: bin and
        // build go back to 0755, the program to 0705.
        makeFolder(build + "/bin", geteuid(), 0755);
        ASSERT_EQ(chmod(QFile::encodeName(build).constData(), 0755), 0);
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        if (*c.opened != '\0') {
            ASSERT_EQ(chmod(QFile::encodeName(base.filePath(c.opened)).constData(), c.mode), 0);
        }
        EXPECT_EQ(FolderTrust::launchProblem(program), c.problem.isEmpty() ? QString() : c.problem.arg(base.path()));
        // The sentence names build as the location even when the finding is about the program or
        // bin inside it.
        const Result<void> checked = FolderTrust::checkLaunch(build, program);
        EXPECT_EQ(checked.error,
            c.problem.isEmpty() ? QString()
                                : "The install location " + build + " is not safe: " + c.problem.arg(base.path())
                    + ". Choose a folder that only you can change.");
    }
    if (AnotherUser::canPlay()) {
        // The last row left build at 0757, so two findings hold here; the program's owner is
        // expected to be reported ahead of the open folder above it.
        ASSERT_EQ(chown(QFile::encodeName(program).constData(), AnotherUser::ID, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(FolderTrust::launchProblem(program), program + " belongs to another user (" + anotherUsersName() + ")");
    }
    EXPECT_EQ(FolderTrust::problem(program), program + " is not a folder");
}

// A link on the way counts as what it leads to, and as the folder that holds
// it: another user's link, or a link in a folder others can write to, could
// be pointed elsewhere at any time.
TEST(FolderTrust, LinksOnTheWayAreFollowedAndTheirFoldersChecked)
{
    QTemporaryDir base;
    ASSERT_EQ(chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
    const QString own = base.filePath("own");
    const QString open = base.filePath("open");
    makeFolder(own, geteuid(), 0700);
    makeFolder(open, geteuid(), 0777);
    ASSERT_TRUE(QFile::link(own, base.filePath("to-own")));
    ASSERT_TRUE(QFile::link(open, base.filePath("to-open")));
    ASSERT_TRUE(QFile::link(own, open + "/to-own"));
    // A relative link is resolved from the folder holding it: own/up leads back to own, so
    // to-own/up/new means own/new, which does not exist yet and is judged by own.
    ASSERT_TRUE(QFile::link("../own", own + "/up"));
    EXPECT_EQ(FolderTrust::problem(base.filePath("to-own")), QString());
    EXPECT_EQ(FolderTrust::problem(base.filePath("to-own/up/new")), QString());
    // The folder behind the link is named, not the link. In the check after it the target own
    // would pass, and the refusal comes from open, where the link lies.
    EXPECT_EQ(FolderTrust::problem(base.filePath("to-open")), "other users can write to " + open);
    EXPECT_EQ(FolderTrust::problem(open + "/to-own"), "other users can write to " + open);
    if (AnotherUser::canPlay()) {
        ASSERT_TRUE(QFile::link(own, base.filePath("theirs")));
        // lchown changes the link itself; chown would follow it and give away the folder own
        // instead.
        ASSERT_EQ(lchown(QFile::encodeName(base.filePath("theirs")).constData(), AnotherUser::ID, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(FolderTrust::problem(base.filePath("theirs")),
            "the link " + base.filePath("theirs") + " belongs to another user (" + anotherUsersName() + ")");
    }
    QFile file(own + "/file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(FolderTrust::problem(own + "/file"), own + "/file is not a folder");
}
