/*
 * Checks against real processes that a program's temporary folder goes away with its owner and
 * that folders left by dead owners are swept up. The helpers supply the id of a process that has
 * ended, a forked child that holds a record lock, and hand-made folders. The tests place these in
 * a private parent directory, call removeStale(), and compare its return value with what is left
 * on disk. Pipes order the forked processes, so the tests need not guess at timing.
 */
#include "foundation/ProgramTemporaryDir.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The id of a process that has ended (and was reaped).
qint64 endedProcessId()
{
    QProcess process;
    process.start(QStringLiteral("/bin/sleep"), { QStringLiteral("0.1") });
    if (!process.waitForStarted(30000))
        return 0;
    // Read before waiting for the end, because QProcess reports 0 once the process has finished. A
    // failed start also gives 0, which the caller asserts against.
    const qint64 id = process.processId();
    process.waitForFinished(30000);
    return id;
}

// A child process that holds the record lock of `path` until released.
class LockHolder {
public:
    // Record locks belong to a process and never conflict within it, so a forked child has to take
    // the lock.
    explicit LockHolder(const QString& path)
    {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(m_release) != 0)
            return;
        // Converted before the fork, so that the child itself makes nothing but system calls.
        const QByteArray file = QFile::encodeName(path);
        m_child = ::fork();
        if (m_child == 0) {
            ::close(ready[0]);
            ::close(m_release[1]);
            const int fd = ::open(file.constData(), O_RDWR | O_CLOEXEC);
            // Zeroed start and length cover the whole file, since a length of 0 reaches to its
            // end.
            struct flock range { };
            range.l_type = F_WRLCK;
            range.l_whence = SEEK_SET;
            const char answer = fd >= 0 && ::fcntl(fd, F_SETLK, &range) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            // Blocks until the parent closes its write end and read returns 0. That works because
            // the child closed its own copy of that end above.
            char ignored;
            (void)!::read(m_release[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(m_release[0]);
        // Stays 'n' if the child dies before answering: the parent has closed its write end, so
        // the read ends instead of hanging.
        char answer = 'n';
        m_holds = m_child > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~LockHolder() { release(); }
    bool holds() const { return m_holds; }
    void release()
    {
        // Turns a second call into a no-op, such as the destructor's after an explicit release,
        // and covers a failed pipe or fork.
        if (m_child <= 0)
            return;
        ::close(m_release[1]);
        ::waitpid(m_child, nullptr, 0);
        // The child has been reaped by now, so its lock is gone before release() returns.
        m_child = -1;
    }

private:
    pid_t m_child = -1;
    int m_release[2] = { -1, -1 };
    bool m_holds = false;
};
bool makeFolder(const QString& path, bool withLock)
{
    if (!QDir().mkpath(path))
        return false;
    // A file inside makes the folder non-empty, so a plain rmdir could not remove it.
    QFile file(path + QStringLiteral("/download.temp"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!withLock)
        return true;
    QFile lock(path + QStringLiteral("/.lock"));
    return lock.open(QIODevice::WriteOnly);
}

} // namespace

TEST(ProgramTemporaryDir, LivesUnderTheProgramsPrefixAndGoesWithTheObject)
{
    QTemporaryDir parent;
    ScopedEnvironment environment;
    environment.set("TMPDIR", QFile::encodeName(parent.path()));
    // Declared outside the inner scope so that the path can still be checked after the directory
    // object is destroyed.
    QString path;
    {
        ProgramTemporaryDir directory;
        ASSERT_TRUE(directory.isValid()) << directory.errorString().toStdString();
        path = directory.path();
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(parent.path()).absoluteFilePath());
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith(
            ProgramTemporaryDir::namePrefix() + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-')));
        // A folder in use is never stale.
        EXPECT_EQ(ProgramTemporaryDir::removeStale(), 0);
        EXPECT_TRUE(QFileInfo(path).isDir());
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(ProgramTemporaryDir, RemovesOnlyFoldersThatNoRunningProcessHolds)
{
    QTemporaryDir parent;
    QTemporaryDir elsewhere;
    const qint64 ended = endedProcessId();
    ASSERT_GT(ended, 0);
    const QString prefix = parent.path() + QLatin1Char('/') + ProgramTemporaryDir::namePrefix();
    const QString own = QString::number(QCoreApplication::applicationPid());
    const QString gone = QString::number(ended);

    struct Row {
        const char* name;
        QString path;
        bool withLock;
        bool stale;
    };
    // Rows one and two carry a dead process id and no held lock, so they must go. Row three is
    // kept by the living id in its name, row four by its lock despite a dead id, and row five
    // because it lacks the prefix.
    const Row rows[] = {
        { "killed before its lock was made", prefix + gone + "-aaaaaa", false, true },
        { "killed holding its lock", prefix + gone + "-bbbbbb", true, true },
        { "held by a process that is alive", prefix + own + "-cccccc", false, false },
        { "held through its lock", prefix + gone + "-dddddd", true, false },
        { "another program's folder", parent.filePath("other-" + gone + "-eeeeee"), false, false },
    };
    for (const Row& row : rows)
        ASSERT_TRUE(makeFolder(row.path, row.withLock)) << row.name;
    // The lock of the fourth row is held by another living process.
    LockHolder holder(rows[3].path + "/.lock");
    ASSERT_TRUE(holder.holds());
    // A link and a file under the prefix are never followed or removed.
    ASSERT_TRUE(makeFolder(elsewhere.filePath("target"), false));
    ASSERT_TRUE(QFile::link(elsewhere.filePath("target"), prefix + gone + "-ffffff"));
    QFile plain(prefix + gone + "-gggggg");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    // The two are the "-aaaaaa" and "-bbbbbb" folders; the link and the plain file must not be
    // counted either.
    EXPECT_EQ(ProgramTemporaryDir::removeStale(parent.path()), 2);
    for (const Row& row : rows)
        EXPECT_EQ(QFileInfo::exists(row.path), !row.stale) << row.name;
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath("target/download.temp")));
    EXPECT_TRUE(QFileInfo(prefix + gone + "-ffffff").isSymLink());
    EXPECT_TRUE(QFileInfo(prefix + gone + "-gggggg").isFile());

    holder.release();
    // With its lock released, the fourth row has nothing but a dead id left and becomes the one
    // stale folder.
    EXPECT_EQ(ProgramTemporaryDir::removeStale(parent.path()), 1);
    EXPECT_FALSE(QFileInfo::exists(rows[3].path));
}

// A helper child forked by the owner and stuck before exec (it shares the
// owner's open files until then) must not keep a killed owner's folder alive.
TEST(ProgramTemporaryDir, AStuckHelperChildDoesNotKeepAKilledOwnersFolder)
{
    QTemporaryDir parent;
    ScopedEnvironment environment;
    environment.set("TMPDIR", QFile::encodeName(parent.path()));
    // The first pipe carries the owner's answer to the test; the second keeps the helper blocked
    // until the test closes its write end.
    int ready[2];
    int stuck[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(stuck), 0);
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        ::close(ready[0]);
        // Neither SIGKILL nor ::_exit runs destructors, so the folder stays on disk when these
        // processes end.
        static ProgramTemporaryDir directory;
        if (::fork() == 0) {
            // The stuck helper: holds every inherited descriptor until the
            // test lets it go.
            ::close(ready[1]);
            ::close(stuck[1]);
            char ignored;
            (void)!::read(stuck[0], &ignored, 1);
            ::_exit(0);
        }
        // Written after the inner fork, so the helper has inherited the directory's descriptors
        // before the test kills the owner.
        const char answer = directory.isValid() ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(stuck[0]);
    ::close(ready[1]);
    char answer = 'n';
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);

    // The owner was reaped first, because an unreaped process still counts as existing. The helper
    // is still blocked here, as the write end of its pipe is open.
    EXPECT_EQ(ProgramTemporaryDir::removeStale(parent.path()), 1);
    // Hidden entries are listed too, so a leftover lock file would also fail this check.
    EXPECT_TRUE(QDir(parent.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    ::close(ready[0]);
    ::close(stuck[1]);
}
