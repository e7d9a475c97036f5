#include "foundation/Logging.h"

#include "foundation/Build.h"
#include "foundation/FolderTrust.h"
#include "foundation/LogText.h"
#include "foundation/OS.h"
#include "foundation/OwnerOnlyAccess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRecursiveMutex>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

char logHome[2048] = { 0 };
// The logs folder, held open once checked: records go into the folder that
// was checked, whatever its path leads to later. -1 before initialisation.
int logFolder = -1;
char logPrefix[256] = { 0 };
bool isPerFileLogEnabled = false;

// Handler calls in progress on this thread. One nested level (a record that
// the file layer raises while writing) is let through, the next is dropped.
// Per thread, so that records of concurrent threads never drop each other.
thread_local int massage_handler_logging = 0;

constexpr qint64 MIB = 1048576;
constexpr qint64 MAIN_LOG_LIMIT_MIB = 5;
constexpr qint64 SOURCE_LOG_LIMIT_MIB = 1;

// Made on first use so that records logged during static initialisation find it.
QRecursiveMutex& logLock()
{
    static QRecursiveMutex mutex;
    return mutex;
}

// Seconds between two looks at the local time zone's definition.
constexpr time_t ZONE_RECHECK_SECONDS = 60;
std::atomic<time_t> zoneCheckedAt { 0 };

// The local time, to the millisecond, as "2024-05-31T23:59:59.123". Every
// record has one: the time zone is looked up again (a stat of its file) at
// most once a minute rather than for each record, as QDateTime does, which
// took half of a record's cost. A changed zone shows within that minute.
QString localTimestamp()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t checked = zoneCheckedAt.load(std::memory_order_relaxed);
    if (now.tv_sec - checked >= ZONE_RECHECK_SECONDS || now.tv_sec < checked) {
        zoneCheckedAt.store(now.tv_sec, std::memory_order_relaxed);
        tzset();
    }
    tm local {};
    if (!localtime_r(&now.tv_sec, &local))
        return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
        local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
}

void storeText(char* buffer, size_t size, const QByteArray& text)
{
    const size_t length = qMin(static_cast<size_t>(text.size()), size - 1);
    memcpy(buffer, text.constData(), length);
    buffer[length] = '\0';
}

QString levelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("DEBUG ");
    case QtWarningMsg:
        return QStringLiteral("WARN  ");
    case QtCriticalMsg:
        return QStringLiteral("ERROR ");
    case QtFatalMsg:
        return QStringLiteral("FATAL ");
    default:
        return QStringLiteral("INFO  ");
    }
}

const char* levelColor(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "\x1b[32m";
    case QtWarningMsg:
        return "\x1b[35m";
    case QtCriticalMsg:
    case QtFatalMsg:
        return "\x1b[31m";
    default:
        return "\x1b[36m";
    }
}

struct LogTarget {
    QString name; // in the logs folder
    qint64 limitMiB;
};

QString sourceLogName(const QString& sourceName) { return QStringLiteral("log-") + sourceName + QStringLiteral(".txt"); }

// Called with the log lock held.
void appendToLog(const LogTarget& target, const QByteArray& bytes)
{
    if (logFolder < 0)
        return;
    // Logs may name tools, projects and paths: the owner's eyes only, and
    // never written through a name someone else placed.
    qint64 size = 0;
    int fd = OwnerOnlyAccess::openOwnFileForAppendAt(logFolder, target.name, &size);
    if (fd < 0)
        return;
    if (size > target.limitMiB * MIB) {
        // The full log becomes the backup, in place of the one before.
        ::close(fd);
        const QByteArray name = QFile::encodeName(target.name);
        if (::renameat(logFolder, name.constData(), logFolder, (name + ".1").constData()) != 0)
            return;
        fd = OwnerOnlyAccess::openOwnFileForAppendAt(logFolder, target.name);
        if (fd < 0)
            return;
    }
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t step = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0)
            break;
        written += step;
    }
    ::close(fd);
}

void message_handler_impl(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString sourceName = get_context_filename(context);
    const QString line = format_log_message(type, context, message, sourceName, false);
    const QByteArray bytes = (line + QLatin1String(OS::isWindows ? "\r\n" : "\n")).toUtf8();

    QMutexLocker locker(&logLock());
    appendToLog({ QStringLiteral("log.txt"), MAIN_LOG_LIMIT_MIB }, bytes);
    if (!sourceName.isEmpty() && isPerFileLogEnabled)
        appendToLog({ sourceLogName(sourceName), SOURCE_LOG_LIMIT_MIB }, bytes);
}

void guarded_message_handler_impl(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (massage_handler_logging++ < 2)
        message_handler_impl(type, context, message);
    --massage_handler_logging;
}

void echo_to_stdout(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString line = format_log_message(type, context, message, get_context_filename(context), !OS::isWindows);
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    fflush(stdout);
}

void message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    guarded_message_handler_impl(type, context, message);
}

void message_handler_stdout(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    guarded_message_handler_impl(type, context, message);
    echo_to_stdout(type, context, message);
}

void test_message_handler_stdout(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    echo_to_stdout(type, context, message);
}

void discard_message_handler(QtMsgType, const QMessageLogContext&, const QString&) { }

// Records of a start that does not know yet whether it is the first one,
// formatted when they came.
struct HeldRecord {
    QByteArray bytes;
    QString sourceName;
};

// More than a start logs before it knows; beyond it, records are dropped.
constexpr int MAX_HELD_RECORDS = 4096;

std::vector<HeldRecord>& heldRecords()
{
    static std::vector<HeldRecord> records;
    return records;
}

void held_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString sourceName = get_context_filename(context);
    const QString line = format_log_message(type, context, message, sourceName, false);
    {
        QMutexLocker locker(&logLock());
        if (heldRecords().size() < MAX_HELD_RECORDS)
            heldRecords().push_back({ (line + QLatin1String(OS::isWindows ? "\r\n" : "\n")).toUtf8(), sourceName });
    }
    if (isPerFileLogEnabled)
        echo_to_stdout(type, context, message);
}

void writeHeldRecords()
{
    QMutexLocker locker(&logLock());
    // The main log takes them in one write.
    QByteArray held;
    for (const HeldRecord& record : heldRecords()) {
        held += record.bytes;
        if (!record.sourceName.isEmpty() && isPerFileLogEnabled)
            appendToLog({ sourceLogName(record.sourceName), SOURCE_LOG_LIMIT_MIB }, record.bytes);
    }
    if (!held.isEmpty())
        appendToLog({ QStringLiteral("log.txt"), MAIN_LOG_LIMIT_MIB }, held);
    heldRecords().clear();
    heldRecords().shrink_to_fit();
}

void setPrefix()
{
    const QString prefix = Build::Version + QLatin1Char(' ') + QString::number(QCoreApplication::applicationPid());
    storeText(logPrefix, sizeof logPrefix, prefix.toUtf8());
}

// The program's own files in the logs folder: its logs, their backups, the
// browser engine's log and the captured output of started tools.
void restrictLogFiles(const QDir& home)
{
    const QStringList ours { QStringLiteral("log.txt*"), QStringLiteral("log-*.txt*"), QStringLiteral("*-stdout.txt"),
        QStringLiteral("*-stderr.txt"), QStringLiteral("cef.log*") };
    for (const QFileInfo& file : home.entryInfoList(ours, QDir::Files | QDir::Hidden | QDir::System))
        OwnerOnlyAccess::restrictFile(file.filePath());
}

QString defaultLogsFolder()
{
    const QString dataLocation = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return QDir(dataLocation).absoluteFilePath(QStringLiteral("logs"));
}

struct LogsFolder {
    QString path;
    int descriptor = -1;
};

// The folder at the path held open, when it passes the install location's
// check once it is open and the path still leads to it; else -1, with why
// in `problem`.
int openCheckedFolder(const QString& path, QString& problem)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        problem = QStringLiteral("it cannot be opened: ") + QString::fromLocal8Bit(strerror(errno));
        return -1;
    }
    problem = FolderTrust::problem(path);
    struct stat opened { };
    struct stat named { };
    if (problem.isEmpty()
        && (::fstat(descriptor, &opened) != 0 || ::stat(QFile::encodeName(path).constData(), &named) != 0 || opened.st_dev != named.st_dev
            || opened.st_ino != named.st_ino))
        problem = QStringLiteral("%1 changed while it was checked").arg(path);
    if (!problem.isEmpty()) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// The named folder when it, and every folder and link on its way, is as
// safe as an install location must be, else the default one, with the
// reason in `refusal`.
LogsFolder chooseLogsFolder(const QString& logPath, QString& refusal)
{
    if (!logPath.isEmpty()) {
        const QString named = QFileInfo(logPath).absoluteFilePath();
        // Checked before anything is made in it.
        QString problem = FolderTrust::problem(named);
        if (problem.isEmpty()) {
            // A folder the user named may be shared (even /tmp): only one made here is closed.
            if (!QFileInfo(named).isDir())
                OwnerOnlyAccess::prepareFolder(named);
            // Resolved once for the files others write there by name (the
            // engine's log, the output of started tools).
            const QString resolved = QFileInfo(named).canonicalFilePath();
            const int descriptor = resolved.isEmpty() ? -1 : openCheckedFolder(named, problem);
            if (descriptor >= 0)
                return { resolved, descriptor };
            if (problem.isEmpty())
                problem = QStringLiteral("it cannot be resolved");
        }
        refusal = QStringLiteral("Not logging to %1: %2; logging to %3 instead").arg(logPath, problem, defaultLogsFolder());
    }
    // Older builds left the folder and its files open to every local user.
    const QString logs = defaultLogsFolder();
    OwnerOnlyAccess::prepareFolder(logs);
    return { logs, ::open(QFile::encodeName(logs).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC) };
}

} // namespace

QString initialize_logging(bool perFileLogging, const QString& logPath)
{
    QString refusal;
    const LogsFolder logs = chooseLogsFolder(logPath, refusal);
    if (!refusal.isEmpty()) {
        // Said where the user looks for the log they asked for, as well as in the log.
        const QByteArray line = escapeControlCharacters(refusal).toLocal8Bit() + '\n';
        fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
        fflush(stderr);
    }
    {
        QMutexLocker locker(&logLock());
        if (logFolder >= 0)
            ::close(logFolder);
        logFolder = logs.descriptor;
    }
    storeText(logHome, sizeof logHome, logs.path.toUtf8());
    restrictLogFiles(getLogsHome());
    setPrefix();
    isPerFileLogEnabled = perFileLogging;
    writeHeldRecords();

    if (perFileLogging) {
        qInstallMessageHandler(message_handler_stdout);
        qWarning() << "*** Logging to" << getLogsHome().path();
    } else {
        qInstallMessageHandler(message_handler);
    }
    if (!refusal.isEmpty())
        qWarning().noquote() << refusal;
    return getLogsHome().filePath(QStringLiteral("log.txt"));
}

void hold_log_records(bool perFileLogging)
{
    setPrefix();
    isPerFileLogEnabled = perFileLogging;
    qInstallMessageHandler(held_message_handler);
}

void drop_held_log_records()
{
    {
        QMutexLocker locker(&logLock());
        heldRecords().clear();
        heldRecords().shrink_to_fit();
    }
    qInstallMessageHandler(isPerFileLogEnabled ? test_message_handler_stdout : discard_message_handler);
}

QDir getLogsHome() { return QDir(QString::fromUtf8(logHome)); }

QString get_context_filename(const QMessageLogContext& context)
{
    QString path = context.file ? QString::fromUtf8(context.file) : QString();
    path = path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1);
    path = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return path.remove(QStringLiteral(".cpp"));
}

QString format_log_message(
    const QtMsgType& type, const QMessageLogContext& context, const QString& message, const QString& sourceName, bool colors)
{
    QString line;
    line.reserve(96 + message.size());
    if (colors)
        line += QLatin1String("\x1b[33m");
    line += QString::fromUtf8(logPrefix);
    if (colors)
        line += QLatin1String("\x1b[37m");
    line += QLatin1Char(' ');
    line += localTimestamp();
    line += QLatin1Char(' ');
    if (colors) {
        line += QLatin1String("\x1b[0m");
        line += QLatin1String(levelColor(type));
    }
    line += levelWord(type);
    if (colors)
        line += QLatin1String("\x1b[34m");
    line += sourceName.leftJustified(20, QLatin1Char(' '), true);
    line += QLatin1Char(' ');
    if (context.line != 0) {
        line += QString::number(context.line).leftJustified(6, QLatin1Char(' '));
        line += QLatin1Char(' ');
    }
    if (colors)
        line += QLatin1String("\x1b[0m");
    // Text from outside (addresses, arguments, answers) never starts a line of its own.
    line += escapeControlCharacters(message);
    return line;
}

void initialize_logging_for_tests() { qInstallMessageHandler(test_message_handler_stdout); }
