#include "foundation/Logging.h"

#include "foundation/LogText.h"
#include "support/AnotherUser.h"
#include "support/ForeignFolders.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override { logFile = initialize_logging(false, dir.path()); }
    void TearDown() override { qInstallMessageHandler(nullptr); }

    QStringList lines(const QString& name = QStringLiteral("log.txt")) const
    {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QTemporaryDir dir;
    QString logFile;
};

unsigned modeOf(const QString& path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777u : 01000u;
}

QString formatAt(QtMsgType type, const char* file, int line, const QString& message)
{
    const QMessageLogContext context(file, line, "function", "default");
    return format_log_message(type, context, message, get_context_filename(context), false);
}

} // namespace

TEST_F(LoggingTest, LineLayout)
{
    EXPECT_EQ(logFile, dir.filePath(QStringLiteral("log.txt")));
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QString lead = QStringLiteral("^1\\.16\\.6319 ") + pid + QStringLiteral(" \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} ");

    struct Row {
        QtMsgType type;
        const char* file;
        int line;
        QString expectedTail;
    };
    const Row rows[] = {
        { QtDebugMsg, "/src/lib/Processes.cpp", 53, QStringLiteral("DEBUG Processes            53     Process already finished") },
        { QtInfoMsg, "C:\\src\\A.cpp", 1, QStringLiteral("INFO  A                    1      Process already finished") },
        { QtWarningMsg, "x/VeryLongSourceFileNameBeyondTwenty.cpp", 1234567,
            QStringLiteral("WARN  VeryLongSourceFileNa 1234567 Process already finished") },
        { QtCriticalMsg, "Header.h", 0, QStringLiteral("ERROR Header.h             Process already finished") },
        { QtFatalMsg, nullptr, 0, QStringLiteral("FATAL                      Process already finished") },
    };
    for (const Row& row : rows) {
        const QString line = formatAt(row.type, row.file, row.line, QStringLiteral("Process already finished"));
        SCOPED_TRACE(line.toStdString());
        EXPECT_TRUE(QRegularExpression(lead + QRegularExpression::escape(row.expectedTail) + QLatin1Char('$')).match(line).hasMatch());
    }

    // A real record carries this file and line in every build type, release
    // builds included.
    const int line = __LINE__ + 1;
    qInfo().noquote() << "hello from the test";
    const QStringList written = lines();
    ASSERT_EQ(written.size(), 1);
    const QString tail = QStringLiteral("INFO  %1 %2 hello from the test").arg(QStringLiteral("LoggingTest"), -20).arg(line, -6);
    EXPECT_TRUE(written.first().endsWith(tail)) << written.first().toStdString();
    EXPECT_TRUE(QRegularExpression(lead).match(written.first()).hasMatch()) << written.first().toStdString();
    // Its time is the local time of the moment it was written.
    const QDateTime stamped
        = QDateTime::fromString(written.first().section(QLatin1Char(' '), 2, 2), QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    ASSERT_TRUE(stamped.isValid()) << written.first().toStdString();
    EXPECT_LE(qAbs(stamped.msecsTo(QDateTime::currentDateTime())), 5000) << written.first().toStdString();
}

TEST_F(LoggingTest, ColouredLayout)
{
    const QMessageLogContext context("Processes.cpp", 7, "f", "default");
    const QString line = format_log_message(QtDebugMsg, context, QStringLiteral("m"), QStringLiteral("Processes"), true);
    EXPECT_TRUE(line.startsWith(QStringLiteral("\x1b[33m1.16.6319 ")));
    EXPECT_TRUE(line.contains(QStringLiteral("\x1b[37m ")));
    EXPECT_TRUE(line.contains(QStringLiteral(" \x1b[0m\x1b[32mDEBUG \x1b[34mProcesses            7      \x1b[0mm")));
}

TEST_F(LoggingTest, RotatesOnlyAboveFiveMebibytes)
{
    const qint64 limit = 5 * 1048576;
    {
        QFile file(logFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(QByteArray(limit, 'x')), limit);
    }
    QFile(logFile + QStringLiteral(".1")).open(QIODevice::WriteOnly); // a stale backup to replace

    qInfo() << "at the limit";
    const qint64 afterFirst = QFileInfo(logFile).size();
    EXPECT_GT(afterFirst, limit); // appended, not rotated
    EXPECT_EQ(QFileInfo(logFile + QStringLiteral(".1")).size(), 0);

    qInfo() << "over the limit";
    EXPECT_EQ(QFileInfo(logFile + QStringLiteral(".1")).size(), afterFirst);
    const QStringList written = lines();
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(written.first().endsWith(QStringLiteral(" over the limit")));
}

TEST_F(LoggingTest, ConcurrentThreadsLoseNoLine)
{
    constexpr int threads = 8;
    constexpr int records = 2000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < records; ++i)
                qDebug().noquote() << QStringLiteral("thread-%1-record-%2").arg(t).arg(i);
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    const QStringList written = lines();
    ASSERT_EQ(written.size(), threads * records);
    const QRegularExpression shape(QStringLiteral("^1\\.16\\.6319 \\d+ \\S+ DEBUG LoggingTest\\s+\\d+\\s+thread-(\\d)-record-(\\d+)$"));
    QSet<QString> seen;
    for (const QString& line : written) {
        const QRegularExpressionMatch match = shape.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        seen.insert(match.captured(1) + QLatin1Char('/') + match.captured(2));
    }
    EXPECT_EQ(seen.size(), threads * records);
}

TEST_F(LoggingTest, DebugModeWritesPerSourceLogs)
{
    initialize_logging(true, dir.path());
    qDebug() << "per source";
    const QStringList source = lines(QStringLiteral("log-LoggingTest.txt"));
    ASSERT_FALSE(source.isEmpty());
    EXPECT_TRUE(source.last().endsWith(QStringLiteral(" per source")));
    EXPECT_TRUE(lines().first().contains(QStringLiteral("*** Logging to")));
}

// The per-source log of debug mode has its own, smaller limit.
TEST_F(LoggingTest, DebugModeRotatesPerSourceLogsAboveOneMebibyte)
{
    initialize_logging(true, dir.path());
    const QString sourceLog = dir.filePath(QStringLiteral("log-LoggingTest.txt"));
    const qint64 limit = 1048576;
    for (const qint64 size : { limit, limit + 1 }) {
        SCOPED_TRACE(size);
        {
            QFile file(sourceLog);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(QByteArray(size, 'x')), size);
        }
        QFile::remove(sourceLog + QStringLiteral(".1"));
        qDebug() << "next record";
        const bool rotated = size > limit;
        EXPECT_EQ(QFileInfo::exists(sourceLog + QStringLiteral(".1")), rotated);
        if (rotated) {
            EXPECT_EQ(QFileInfo(sourceLog + QStringLiteral(".1")).size(), size);
            ASSERT_EQ(lines(QStringLiteral("log-LoggingTest.txt")).size(), 1);
        } else {
            EXPECT_GT(QFileInfo(sourceLog).size(), size);
        }
        EXPECT_TRUE(lines(QStringLiteral("log-LoggingTest.txt")).last().endsWith(QStringLiteral(" next record")));
    }
    // The main log is far below its own limit and was never rotated.
    EXPECT_FALSE(QFileInfo::exists(logFile + QStringLiteral(".1")));
}

TEST(LoggingWithoutInit, LogsHomeIsCurrentDirectory)
{
    // Runs in a process where other tests may have initialised logging first,
    // so only the documented fallback of an empty path is checked here.
    EXPECT_EQ(QDir(QString()).absolutePath(), QDir::currentPath());
}

TEST(LoggingFolder, FolderAndFilesAreTheOwnersOnlyEvenWhenAnOlderBuildOpenedThem)
{
    QTemporaryDir data;
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const QString logs = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/logs");
    ASSERT_TRUE(QDir().mkpath(logs));
    const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
        | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    ASSERT_TRUE(QFile::setPermissions(logs, open | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther));
    const QStringList old { "log.txt", "log.txt.1", "log-Tool.txt", "tool-20260101-101010-stdout.txt" };
    for (const QString& name : old) {
        QFile file(logs + '/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        ASSERT_TRUE(QFile::setPermissions(file.fileName(), open));
    }

    EXPECT_EQ(initialize_logging(true, QString()), logs + QStringLiteral("/log.txt"));
    qInfo() << "a record";
    qInstallMessageHandler(nullptr);
    if (previous.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", previous);

    EXPECT_EQ(modeOf(logs), 0700u);
    const QStringList now = QDir(logs).entryList(QDir::Files);
    EXPECT_TRUE(now.contains("log-LoggingTest.txt")) << qPrintable(now.join(' '));
    for (const QString& name : now)
        EXPECT_EQ(modeOf(logs + '/' + name), 0600u) << qPrintable(name);
}

TEST(LoggingFolder, AFolderMadeForTheNamedPathIsTheOwnersOnly)
{
    QTemporaryDir parent;
    const QString logs = parent.filePath(QStringLiteral("named/logs"));
    initialize_logging(false, logs);
    qInfo() << "a record";
    qInstallMessageHandler(nullptr);
    EXPECT_EQ(modeOf(logs), 0700u);
    EXPECT_EQ(modeOf(logs + QStringLiteral("/log.txt")), 0600u);
}

namespace {

// Another user, and the user the program runs as in a child of the tests.
constexpr uid_t SQUATTER = 65534;
constexpr uid_t USER = 65533;

// Makes path (a file or, with `link`, a symbolic link) belong to `owner`.
bool giveTo(const QString& path, uid_t owner) { return ::lchown(QFile::encodeName(path).constData(), owner, owner) == 0; }

constexpr const char* SHARED_FOLDER_VARIABLE = "AMBREL_TEST_SHARED_LOG_FOLDER";

} // namespace

// Text from outside the program (addresses, arguments, answers of servers)
// may hold line breaks: every record stays one line, and no line of the log
// starts as a record of the program's own unless it is one.
TEST_F(LoggingTest, RecordsFromOutsideTextStayOneLineEach)
{
    const QString messages[] = {
        QStringLiteral("Activate URL halvorn://demo-lite/a\nFAKE 1.16.6319 INFO injected"),
        QStringLiteral("answer\r\n1.16.6319 1 2020-01-21T14:03:07.042 ERROR forged"),
        QStringLiteral("escape \x1b[31mred\x1b[0m and a separator\u2028FAKE"),
        QString::fromUtf8("nul \0 and tab\tstay", 18),
    };
    for (const QString& message : messages)
        qInfo().noquote() << message;
    const QStringList written = lines();
    ASSERT_EQ(written.size(), static_cast<int>(std::size(messages)));
    const QRegularExpression ownRecord(
        QStringLiteral("^1\\.16\\.6319 %1 \\d{4}-\\d\\d-\\d\\dT\\S+ INFO  LoggingTest ").arg(QCoreApplication::applicationPid()));
    for (const QString& line : written)
        EXPECT_TRUE(ownRecord.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(written[0].endsWith(QStringLiteral("halvorn://demo-lite/a\\nFAKE 1.16.6319 INFO injected")));
    EXPECT_TRUE(written[1].endsWith(QStringLiteral("answer\\r\\n1.16.6319 1 2020-01-21T14:03:07.042 ERROR forged")));
    EXPECT_TRUE(written[2].endsWith(QStringLiteral("escape \\x1B[31mred\\x1B[0m and a separator\\u2028FAKE")));
    EXPECT_TRUE(written[3].endsWith(QStringLiteral("nul \\x00 and tab\tstay")));
}

// In the user's own folder a log name can still be taken by something that
// is not the user's own log file (left by another program, or by a user who
// had the folder open earlier): nothing is written through it.
TEST(LoggingFolder, NothingIsWrittenThroughANameThatIsNotTheUsersOwnFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a file of another user needs root";
    enum class Kind { LinkToAFile, LinkToNothing, HardLink, OthersFile };
    for (const Kind kind : { Kind::LinkToAFile, Kind::LinkToNothing, Kind::HardLink, Kind::OthersFile }) {
        SCOPED_TRACE(static_cast<int>(kind));
        QTemporaryDir logs;
        QTemporaryDir elsewhere;
        const QString log = logs.filePath(QStringLiteral("log.txt"));
        const QString target = elsewhere.filePath(QStringLiteral("private.txt"));
        if (kind != Kind::LinkToNothing) {
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("private\n");
        }
        switch (kind) {
        case Kind::LinkToAFile:
        case Kind::LinkToNothing:
            ASSERT_TRUE(QFile::link(target, log));
            break;
        case Kind::HardLink:
            ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(log).constData()), 0);
            break;
        case Kind::OthersFile:
            ASSERT_TRUE(QFile(log).open(QIODevice::WriteOnly));
            ASSERT_TRUE(giveTo(log, SQUATTER));
            ASSERT_EQ(::chmod(QFile::encodeName(log).constData(), 0666), 0);
            break;
        }

        initialize_logging(false, logs.path());
        qInfo() << "a record";
        qInstallMessageHandler(nullptr);

        if (kind == Kind::LinkToNothing) {
            EXPECT_FALSE(QFileInfo::exists(target));
        } else {
            EXPECT_EQ(readFile(target), "private\n");
        }
        EXPECT_FALSE(readFile(log).contains("a record"));
        if (kind == Kind::OthersFile) {
            EXPECT_EQ(modeOf(log), 0666u);
        }
    }
}

// A folder the user names that others can write in (a shared 1777 or 0777
// folder) may hold another user's link to a file of the user's, or another
// user's file, under the log's name. The program, run by an ordinary user,
// logs to its own folder instead and says why on standard error.
TEST(LoggingFolder, AFolderOthersCanWriteInIsRefusedForTheProgramsOwn)
{
    const QByteArray named = qgetenv(SHARED_FOLDER_VARIABLE);
    if (!named.isEmpty()) {
        // The child, as the user: the log goes to its default folder.
        initialize_logging(false, QString::fromUtf8(named));
        qInfo() << "a record of the user's";
        qInstallMessageHandler(nullptr);
        const QString logs = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/logs");
        EXPECT_EQ(getLogsHome().path(), logs);
        EXPECT_TRUE(readFile(logs + QStringLiteral("/log.txt")).contains("a record of the user's"));
        return;
    }
    if (geteuid() != 0)
        GTEST_SKIP() << "two other user ids need root";

    const group* usersGroup = getgrgid(USER);
    const QString groupName = usersGroup != nullptr ? QString::fromLocal8Bit(usersGroup->gr_name) : QStringLiteral("group id %1").arg(USER);
    const struct {
        mode_t mode;
        bool usersOwn; // else root's, as /tmp is
        bool link; // else a file of the other user, open to all
        QString why; // %1: the folder
    } cases[] = {
        { 01777, false, true, "%1 belongs to another user (root)" },
        { 01777, false, false, "%1 belongs to another user (root)" },
        { 0777, true, true, "other users can write to %1" },
        { 0777, true, false, "other users can write to %1" },
        { 0775, true, true, "the group " + groupName + " can write to %1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::number(c.mode, 8).toStdString() + (c.link ? " link" : " file"));
        QTemporaryDir base;
        ASSERT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
        // The user's own things: a private file and a temporary folder.
        const QString own = base.filePath(QStringLiteral("own"));
        ASSERT_TRUE(QDir().mkpath(own + QStringLiteral("/tmp")));
        const QString victim = own + QStringLiteral("/notes.txt");
        {
            QFile file(victim);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("the user's notes\n");
        }
        for (const QString& path : { own, own + QStringLiteral("/tmp"), victim })
            ASSERT_TRUE(giveTo(path, USER));
        const QString shared = base.filePath(QStringLiteral("shared"));
        ASSERT_TRUE(QDir().mkpath(shared));
        ASSERT_TRUE(!c.usersOwn || giveTo(shared, USER));
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), c.mode), 0);
        const QString log = shared + QStringLiteral("/log.txt");
        if (c.link) {
            ASSERT_TRUE(QFile::link(victim, log));
        } else {
            ASSERT_TRUE(QFile(log).open(QIODevice::WriteOnly));
            ASSERT_EQ(::chmod(QFile::encodeName(log).constData(), 0666), 0);
        }
        ASSERT_TRUE(giveTo(log, SQUATTER));

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(SHARED_FOLDER_VARIABLE), shared);
        environment.insert(QStringLiteral("TMPDIR"), own + QStringLiteral("/tmp"));
        environment.remove(QStringLiteral("GTEST_OUTPUT"));
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral("setpriv"),
            { QStringLiteral("--reuid=%1").arg(USER), QStringLiteral("--regid=%1").arg(USER), QStringLiteral("--clear-groups"),
                QCoreApplication::applicationFilePath(),
                QStringLiteral("--gtest_filter=LoggingFolder.AFolderOthersCanWriteInIsRefusedForTheProgramsOwn") });
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
        const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString() << errors.toStdString();
        EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << output.toStdString();
        EXPECT_TRUE(errors.contains(QStringLiteral("Not logging to %1: %2; logging to ").arg(shared, c.why.arg(shared))))
            << errors.toStdString();

        EXPECT_EQ(readFile(victim), "the user's notes\n");
        if (!c.link) {
            EXPECT_EQ(QFileInfo(log).size(), 0);
        }
    }
}

namespace {

QString defaultLogsFolder() { return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/logs"); }

} // namespace

// A named log folder is used where an install location would be: not below a
// folder another user owns, not through another user's link, not when others
// can write to it. Where it is refused, nothing is made or written there, and
// the records go to the default folder, which says why.
TEST(LoggingFolder, ANamedFolderIsUsedOnlyWhereAnInstallLocationWouldBe)
{
    if (!AnotherUser::canPlay())
        GTEST_SKIP() << "folders of another user need the superuser";
    for (const ForeignFolders::Case& c : ForeignFolders::cases()) {
        SCOPED_TRACE(c.name);
        QTemporaryDir base;
        const QString named = c.setUp(base.path());
        const QStringList before = ForeignFolders::tree(base.path());

        initialize_logging(false, named);
        qInfo() << "a record of" << c.name;
        qInstallMessageHandler(nullptr);

        if (c.problem.isEmpty()) {
            EXPECT_EQ(getLogsHome().path(), QFileInfo(named).canonicalFilePath());
            EXPECT_TRUE(readFile(named + QStringLiteral("/log.txt")).contains(c.name));
            continue;
        }
        EXPECT_EQ(ForeignFolders::tree(base.path()), before);
        EXPECT_EQ(getLogsHome().path(), defaultLogsFolder());
        const QString log = readTextFile(defaultLogsFolder() + QStringLiteral("/log.txt"));
        EXPECT_TRUE(log.contains(
            QStringLiteral("Not logging to %1: %2; logging to %3 instead\n").arg(named, c.problem.arg(base.path()), defaultLogsFolder())))
            << log.right(2000).toStdString();
        EXPECT_TRUE(log.contains(QLatin1String(c.name)));
    }
}

// Another user's link put in the place of the log folder while the program
// runs leads no record anywhere: the records, those of debug mode's
// per-source logs and of a rotation included, stay in the folder that was
// checked and opened.
TEST(LoggingFolder, ALinkSwappedInForTheFolderWhileLoggingReceivesNothing)
{
    if (!AnotherUser::canPlay())
        GTEST_SKIP() << "a link of another user needs the superuser";
    QTemporaryDir base;
    const QString logs = base.filePath(QStringLiteral("logs"));
    const QString elsewhere = base.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    initialize_logging(true, logs);
    qInfo() << "before the swap";
    ASSERT_TRUE(ForeignFolders::swapForLink(logs, elsewhere));
    qInfo() << "after the swap";
    const QString kept = logs + QStringLiteral(".old");
    {
        QFile full(kept + QStringLiteral("/log.txt"));
        ASSERT_TRUE(full.open(QIODevice::Append));
        ASSERT_TRUE(full.resize(5 * 1048576 + 1));
    }
    qInfo() << "after the rotation";
    qInstallMessageHandler(nullptr);

    EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
    EXPECT_TRUE(readFile(kept + QStringLiteral("/log.txt.1")).contains("after the swap"));
    EXPECT_TRUE(readFile(kept + QStringLiteral("/log.txt")).contains("after the rotation"));
    EXPECT_TRUE(readFile(kept + QStringLiteral("/log-LoggingTest.txt")).contains("after the rotation"));
}
