#include "foundation/UserIpcKeyFile.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An ending first process removes the file while another opens it: the
// opener then holds the lock of a file no longer named and opens the path again.
constexpr int OPEN_ATTEMPTS = 3;
// A record is one short line; anything longer is not one.
constexpr int MAX_RECORD_BYTES = 128;
// Opens a record of the private objects; a line of another form (an older
// build's) records nothing this build uses.
constexpr char RECORD_MARK[] = "private";
constexpr int RECORD_NUMBERS = 5;

QString systemError(int error) { return QString::fromLocal8Bit(strerror(error)); }

std::optional<UserIpcKeyFile::Record> parseRecord(const QByteArray& text)
{
    const QList<QByteArray> fields = text.trimmed().split(' ');
    if (fields.size() != RECORD_NUMBERS + 1 || fields.first() != RECORD_MARK)
        return std::nullopt;
    qint64 values[RECORD_NUMBERS] = {};
    for (int i = 0; i < RECORD_NUMBERS; ++i) {
        bool ok = false;
        values[i] = fields.at(i + 1).toLongLong(&ok);
        if (!ok || values[i] < 0)
            return std::nullopt;
    }
    if (values[0] > INT_MAX || values[1] > INT_MAX)
        return std::nullopt;
    UserIpcKeyFile::Record record;
    record.segment = static_cast<int>(values[0]);
    record.semaphores = static_cast<int>(values[1]);
    record.creator = values[2];
    record.segmentCreated = values[3];
    record.semaphoresCreated = values[4];
    return record;
}

std::optional<UserIpcKeyFile::Record> readRecordFrom(int descriptor)
{
    char buffer[MAX_RECORD_BYTES + 1];
    const ssize_t length = pread(descriptor, buffer, sizeof buffer, 0);
    if (length <= 0 || length > MAX_RECORD_BYTES)
        return std::nullopt;
    return parseRecord(QByteArray(buffer, static_cast<int>(length)));
}

} // namespace

UserIpcKeyFile::UserIpcKeyFile(const QString& path, int descriptor)
    : m_path(path)
    , m_descriptor(descriptor)
{
}

UserIpcKeyFile::~UserIpcKeyFile()
{
    // A child forked meanwhile shares the descriptor until its exec: the
    // lock is given back here, not at the last close.
    unlock();
    ::close(m_descriptor);
}

Result<std::unique_ptr<UserIpcKeyFile>> UserIpcKeyFile::openLocked(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
        const int descriptor = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            const int error = errno;
            struct stat info { };
            if (lstat(name.constData(), &info) == 0 && info.st_uid != geteuid())
                return errorResult("its key file belongs to another user");
            return errorResult(QStringLiteral("its key file cannot be opened: ") + systemError(error));
        }
        std::unique_ptr<UserIpcKeyFile> file(new UserIpcKeyFile(path, descriptor));
        struct stat info { };
        if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid())
            return errorResult("its key file belongs to another user");
        if (!file->lock())
            return errorResult(QStringLiteral("its key file cannot be locked: ") + systemError(errno));
        if (namesOpenFile(path, descriptor))
            return valueResult(std::move(file));
    }
    return errorResult("its key file kept changing while it was opened");
}

bool UserIpcKeyFile::lock()
{
    while (flock(m_descriptor, LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

void UserIpcKeyFile::unlock() { flock(m_descriptor, LOCK_UN); }

bool UserIpcKeyFile::namesOpenFile(const QString& path, int descriptor)
{
    struct stat named { };
    struct stat opened { };
    return lstat(QFile::encodeName(path).constData(), &named) == 0 && fstat(descriptor, &opened) == 0 && named.st_dev == opened.st_dev
        && named.st_ino == opened.st_ino;
}

std::optional<UserIpcKeyFile::Record> UserIpcKeyFile::record() const { return readRecordFrom(m_descriptor); }

// Written in place, not by a rename: the file carries the lock, and every
// reader holds it.
Result<void> UserIpcKeyFile::writeRecord(const Record& record)
{
    const QByteArray text = QByteArray(RECORD_MARK) + ' ' + QByteArray::number(record.segment) + ' ' + QByteArray::number(record.semaphores)
        + ' ' + QByteArray::number(record.creator) + ' ' + QByteArray::number(record.segmentCreated) + ' '
        + QByteArray::number(record.semaphoresCreated) + '\n';
    if (ftruncate(m_descriptor, 0) != 0 || pwrite(m_descriptor, text.constData(), static_cast<size_t>(text.size()), 0) != text.size())
        return errorResult(QStringLiteral("its key file cannot be written: ") + systemError(errno));
    return valueResult();
}

void UserIpcKeyFile::remove()
{
    if (namesOpenFile(m_path, m_descriptor))
        unlink(QFile::encodeName(m_path).constData());
}

std::optional<UserIpcKeyFile::Record> UserIpcKeyFile::readRecord(const QString& path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    const std::optional<Record> record = readRecordFrom(descriptor);
    ::close(descriptor);
    return record;
}
