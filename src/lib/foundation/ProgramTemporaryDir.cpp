#include "foundation/ProgramTemporaryDir.h"

#include "foundation/FileUtils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString LOCK_NAME = QStringLiteral(".lock");

QString temporaryRoot(const QString& parent) { return parent.isEmpty() ? QDir::tempPath() : parent; }

// The id in "<prefix><pid>-XXXXXX", or 0.
pid_t ownerOf(const QString& name)
{
    bool valid = false;
    const qint64 pid = name.mid(ProgramTemporaryDir::namePrefix().size()).section(QLatin1Char('-'), 0, 0).toLongLong(&valid);
    return valid && pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(pid) : 0;
}

// A record lock over the whole file. Unlike flock(), a record lock belongs to
// the process alone: a child forked to run a helper does not share it, so a
// child stuck between fork and exec can't keep a killed program's folder in
// use.
struct flock wholeFile(short type)
{
    struct flock range { };
    range.l_type = type;
    range.l_whence = SEEK_SET;
    return range;
}

bool isProcessAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// A folder is stale when the process named in it is gone and nobody holds
// its lock (a process of another process namespace may share the folder's
// parent). A lock file not made yet, or a lock not taken yet, count as free:
// the owner's id covers the moment between making the folder and locking it.
bool isStale(const QString& folder, const QString& name)
{
    if (isProcessAlive(ownerOf(name)))
        return false;
    const QByteArray lockPath = QFile::encodeName(folder + QLatin1Char('/') + LOCK_NAME);
    const int fd = ::open(lockPath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT;
    // Asks without taking: a lock taken and dropped here would be nobody's.
    struct flock range = wholeFile(F_WRLCK);
    const bool free = ::fcntl(fd, F_GETLK, &range) == 0 && range.l_type == F_UNLCK;
    ::close(fd);
    return free;
}

} // namespace

ProgramTemporaryDir::ProgramTemporaryDir()
    : m_directory(
        QDir(QDir::tempPath()).filePath(namePrefix() + QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-XXXXXX")))
{
    if (!m_directory.isValid()) {
        m_error = m_directory.errorString();
        return;
    }
    const QByteArray lockPath = QFile::encodeName(m_directory.filePath(LOCK_NAME));
    m_lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct flock exclusive = wholeFile(F_WRLCK);
    if (m_lockFd < 0 || ::fcntl(m_lockFd, F_SETLK, &exclusive) != 0) {
        m_error
            = QStringLiteral("Unable to lock ") + m_directory.path() + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        if (m_lockFd >= 0)
            ::close(m_lockFd);
        m_lockFd = -1;
        m_directory.remove();
    }
}

ProgramTemporaryDir::~ProgramTemporaryDir()
{
    // The folder goes first, while the lock still keeps other instances off it.
    if (m_lockFd >= 0) {
        // What a helper left read-only in it goes too.
        if (!m_directory.remove())
            (void)removeDirectoryRecursive(m_directory.path());
        ::close(m_lockFd);
    }
}

bool ProgramTemporaryDir::isValid() const { return m_lockFd >= 0; }

QString ProgramTemporaryDir::path() const { return isValid() ? m_directory.path() : QString(); }

QString ProgramTemporaryDir::errorString() const { return m_error; }

QString ProgramTemporaryDir::namePrefix() { return QStringLiteral("halvorn-ambrel-tmp-"); }

int ProgramTemporaryDir::removeStale(const QString& parent)
{
    const QDir root(temporaryRoot(parent));
    int removed = 0;
    const QStringList names
        = root.entryList({ namePrefix() + QLatin1Char('*') }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QString folder = root.filePath(name);
        struct stat status;
        if (::lstat(QFile::encodeName(folder).constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid())
            continue;
        if (!isStale(folder, name))
            continue;
        const Result<void> gone = removeDirectoryRecursive(folder);
        if (gone.ok) {
            ++removed;
        } else {
            qWarning().noquote() << "Unable to remove the stale temporary folder" << folder << gone.error;
        }
    }
    if (removed > 0)
        qInfo() << "Removed" << removed << "stale temporary folders";
    return removed;
}
