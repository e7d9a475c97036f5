#include "foundation/UserIpcFifo.h"

#include "foundation/UserIpcKeyFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A pipe keeps its bytes in pages that its reader empties from the front:
// with two pages to spare beside what is queued, a write goes in whole.
constexpr int SPARE_BYTES = 2 * 4096;
constexpr int READ_BYTES = 65536;

QString systemError(int error) { return QString::fromLocal8Bit(strerror(error)); }

// A fifo of the current user's that no one else may open.
bool isOwnFifo(int descriptor)
{
    struct stat info { };
    return fstat(descriptor, &info) == 0 && S_ISFIFO(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

bool hasRoom(int descriptor, int bytes)
{
    int queued = 0;
    const int capacity = fcntl(descriptor, F_GETPIPE_SZ);
    return capacity >= 0 && ioctl(descriptor, FIONREAD, &queued) == 0 && queued + bytes + SPARE_BYTES <= capacity;
}

} // namespace

UserIpcFifo::UserIpcFifo(const QString& path, int descriptor)
    : m_path(path)
    , m_descriptor(descriptor)
{
}

UserIpcFifo::~UserIpcFifo() { ::close(m_descriptor); }

QString UserIpcFifo::pathBeside(const QString& keyFilePath) { return keyFilePath + QStringLiteral(".fifo"); }

Result<std::unique_ptr<UserIpcFifo>> UserIpcFifo::serve(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (unlink(name.constData()) != 0 && errno != ENOENT)
        return errorResult(QStringLiteral("its fifo cannot be replaced: ") + systemError(errno));
    if (mkfifo(name.constData(), 0600) != 0)
        return errorResult(QStringLiteral("its fifo cannot be made: ") + systemError(errno));
    // Read and write: the first process's own writer keeps a read from
    // ending when the last later start closes its end.
    const int descriptor = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return errorResult(QStringLiteral("its fifo cannot be opened: ") + systemError(errno));
    std::unique_ptr<UserIpcFifo> fifo(new UserIpcFifo(path, descriptor));
    if (!isOwnFifo(descriptor) || !UserIpcKeyFile::namesOpenFile(path, descriptor))
        return errorResult("its fifo was changed while it was made");
    return valueResult(std::move(fifo));
}

std::unique_ptr<UserIpcFifo> UserIpcFifo::reach(const QString& path)
{
    // Without a reader the open fails (ENXIO), and does not wait for one.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    std::unique_ptr<UserIpcFifo> fifo(new UserIpcFifo(path, descriptor));
    if (!isOwnFifo(descriptor))
        return nullptr;
    return fifo;
}

bool UserIpcFifo::write(const QByteArray& bytes, bool waitForRoom)
{
    if (!waitForRoom && !hasRoom(m_descriptor, bytes.size()))
        return false;
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t step = ::write(m_descriptor, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0)
            return false;
        written += step;
    }
    return true;
}

QByteArray UserIpcFifo::read()
{
    QByteArray bytes(READ_BYTES, Qt::Uninitialized);
    for (;;) {
        const ssize_t length = ::read(m_descriptor, bytes.data(), static_cast<size_t>(bytes.size()));
        if (length < 0 && errno == EINTR)
            continue;
        bytes.resize(length > 0 ? static_cast<int>(length) : 0);
        return bytes;
    }
}

void UserIpcFifo::remove()
{
    if (UserIpcKeyFile::namesOpenFile(m_path, m_descriptor))
        unlink(QFile::encodeName(m_path).constData());
}
