#include "foundation/UserIpcChannel.h"

#include "foundation/FolderTrust.h"
#include "foundation/OwnerOnlyAccess.h"
#include "foundation/UserIpcFifo.h"
#include "foundation/UserIpcKeyFile.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

constexpr int LOCK = 0;
constexpr int WAKE = 1;
constexpr int SEMAPHORE_COUNT = 2;
// Room at the end of the segment that records never use.
constexpr int RESERVED_TAIL = 10;
constexpr int LENGTH_BYTES = 2;
constexpr int MAX_RECORD_BYTES = 65535;
// What shmat returns when it fails.
void* const SHMAT_FAILED = reinterpret_cast<void*>(-1); // NOLINT(performance-no-int-to-ptr): the system's own value

union SemaphoreArgument {
    int value;
    semid_ds* info;
    unsigned short* values;
};

QString systemError(int error) { return QString::fromLocal8Bit(strerror(error)); }

// True when the current user created and owns the object and others have no access.
bool isOwn(const ipc_perm& permission)
{
    const uid_t user = geteuid();
    return permission.cuid == user && permission.uid == user && (permission.mode & 077) == 0;
}

bool statSemaphores(int semaphores, semid_ds* info)
{
    SemaphoreArgument argument {};
    argument.info = info;
    return semctl(semaphores, 0, IPC_STAT, argument) == 0;
}

// Semaphores first: whatever stops between the two leaves a segment, which
// the key file's record still names.
void removeObjects(int segment, int semaphores)
{
    if (semaphores >= 0)
        semctl(semaphores, 0, IPC_RMID);
    if (segment >= 0)
        shmctl(segment, IPC_RMID, nullptr);
}

quint16 lengthAt(const uchar* p) { return static_cast<quint16>(p[0] | (p[1] << 8)); }

QByteArray lengthBytes(int length)
{
    const char bytes[LENGTH_BYTES] = { static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff) };
    return QByteArray(bytes, LENGTH_BYTES);
}

QString ownRuntimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(runtime).isDir() && FolderTrust::problem(runtime).isEmpty() ? runtime : QString();
}

QString ownCacheFolder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return !cache.isEmpty() && OwnerOnlyAccess::makeFolders(cache) && FolderTrust::problem(cache).isEmpty() ? cache : QString();
}

} // namespace

// The objects the key file records that are still there as recorded: the
// user's own, of the same creator and creation time.
struct UserIpcChannel::Recorded {
    int segment = -1;
    int semaphores = -1;
    shmid_ds segmentInfo {};

    bool running() const { return segment >= 0 && semaphores >= 0 && segmentInfo.shm_nattch > 0; }
};

UserIpcChannel::UserIpcChannel(const QString& key, int size)
    : m_size(size)
{
    const QString path = keyFilePath(key);
    if (path.isEmpty()) {
        fail(QStringLiteral("there is no folder of the user's own for its key file"));
        return;
    }
    Result<std::unique_ptr<UserIpcKeyFile>> keyFile = UserIpcKeyFile::openLocked(path);
    if (!keyFile.ok) {
        fail(keyFile.error);
        return;
    }
    m_keyFile = std::move(keyFile.value);
    m_fifoPath = UserIpcFifo::pathBeside(path);
    // A running first process's channel of either way, before one is made:
    // the way the first took may have become free again since.
    if (!joinRecorded() && !joinFifo()) {
        createNew();
        if (m_role == Role::UNUSABLE)
            serveFifo();
    }
    m_keyFile->unlock();
}

UserIpcChannel::~UserIpcChannel()
{
    if (m_data != nullptr)
        shmdt(m_data);
    if (!m_keyFile)
        return;
    m_keyFile->lock();
    // The first process takes the channel with it, so the next start is first again.
    if (m_role == Role::FIRST) {
        removeObjects(m_segment, m_semaphores);
        if (m_fifo)
            m_fifo->remove();
    }
    m_fifo.reset();
    // The key file goes with the last channel it names, whatever this
    // process's role: also one that found no usable channel leaves none.
    const Recorded recorded = findRecorded();
    if (recorded.running() || UserIpcFifo::reach(m_fifoPath))
        return;
    removeObjects(recorded.segment, recorded.semaphores);
    ::unlink(QFile::encodeName(m_fifoPath).constData());
    m_keyFile->remove();
}

QString UserIpcChannel::keyFilePath(const QString& key)
{
    const QString name = QStringLiteral("/ambrel-ipc-") + key;
    const QString runtime = ownRuntimeFolder();
    if (!runtime.isEmpty())
        return runtime + name;
    const QString cache = ownCacheFolder();
    if (cache.isEmpty())
        return QString();
    const QString host = QSysInfo::machineHostName().replace(QLatin1Char('/'), QLatin1Char('_'));
    return cache + name + (host.isEmpty() ? QString() : QLatin1Char('-') + host);
}

UserIpcChannel::Recorded UserIpcChannel::findRecorded() const
{
    Recorded found;
    const std::optional<UserIpcKeyFile::Record> record = m_keyFile->record();
    if (!record)
        return found;
    shmid_ds segmentInfo {};
    if (shmctl(record->segment, IPC_STAT, &segmentInfo) == 0 && isOwn(segmentInfo.shm_perm) && segmentInfo.shm_cpid == record->creator
        && segmentInfo.shm_ctime == record->segmentCreated) {
        found.segment = record->segment;
        found.segmentInfo = segmentInfo;
    }
    semid_ds semaphoresInfo {};
    if (statSemaphores(record->semaphores, &semaphoresInfo) && isOwn(semaphoresInfo.sem_perm) && semaphoresInfo.sem_nsems == SEMAPHORE_COUNT
        && semaphoresInfo.sem_ctime == record->semaphoresCreated)
        found.semaphores = record->semaphores;
    return found;
}

// True when the key file names a running channel, and this one has joined it
// or failed to.
bool UserIpcChannel::joinRecorded()
{
    const Recorded recorded = findRecorded();
    if (!recorded.running()) {
        // Its first process ended without removing it.
        removeObjects(recorded.segment, recorded.semaphores);
        return false;
    }
    void* address = shmat(recorded.segment, nullptr, 0);
    if (address == SHMAT_FAILED) {
        fail(QStringLiteral("its segment cannot be attached: ") + systemError(errno));
        return true;
    }
    m_segment = recorded.segment;
    m_semaphores = recorded.semaphores;
    m_data = static_cast<unsigned char*>(address);
    m_size = static_cast<int>(recorded.segmentInfo.shm_segsz);
    m_role = Role::LATER;
    return true;
}

// True when a running first process serves the fifo, and this one writes to it.
bool UserIpcChannel::joinFifo()
{
    m_fifo = UserIpcFifo::reach(m_fifoPath);
    if (!m_fifo)
        return false;
    m_role = Role::LATER;
    return true;
}

// Why the System V channel could not be made stays the problem to tell.
void UserIpcChannel::serveFifo()
{
    Result<std::unique_ptr<UserIpcFifo>> served = UserIpcFifo::serve(m_fifoPath);
    if (!served.ok) {
        fail(m_problem + QStringLiteral("; ") + served.error);
        return;
    }
    m_fifo = std::move(served.value);
    m_role = Role::FIRST;
}

// Private objects: whatever anyone else made, under whatever key, is never in the way.
void UserIpcChannel::createNew()
{
    const int segment = shmget(IPC_PRIVATE, static_cast<size_t>(m_size), IPC_CREAT | 0600);
    if (segment < 0) {
        fail(QStringLiteral("its segment cannot be made: ") + systemError(errno));
        return;
    }
    const int semaphores = semget(IPC_PRIVATE, SEMAPHORE_COUNT, IPC_CREAT | 0600);
    if (semaphores < 0) {
        const int error = errno;
        removeObjects(segment, -1);
        fail(QStringLiteral("its semaphores cannot be made: ") + systemError(error));
        return;
    }
    if (!setUp(segment, semaphores))
        removeObjects(segment, semaphores);
}

// The record comes last: a later process finds the channel only when it is ready.
bool UserIpcChannel::setUp(int segment, int semaphores)
{
    unsigned short initial[SEMAPHORE_COUNT] = { 1, 0 };
    SemaphoreArgument values {};
    values.values = initial;
    shmid_ds segmentInfo {};
    semid_ds semaphoresInfo {};
    // The semaphores' creation time is read after their values are set, which changes it.
    if (semctl(semaphores, 0, SETALL, values) != 0 || shmctl(segment, IPC_STAT, &segmentInfo) != 0
        || !statSemaphores(semaphores, &semaphoresInfo)) {
        fail(QStringLiteral("its channel cannot be set up: ") + systemError(errno));
        return false;
    }
    void* address = shmat(segment, nullptr, 0);
    if (address == SHMAT_FAILED) {
        fail(QStringLiteral("its segment cannot be attached: ") + systemError(errno));
        return false;
    }
    UserIpcKeyFile::Record record;
    record.segment = segment;
    record.semaphores = semaphores;
    record.creator = segmentInfo.shm_cpid;
    record.segmentCreated = segmentInfo.shm_ctime;
    record.semaphoresCreated = semaphoresInfo.sem_ctime;
    const Result<void> written = m_keyFile->writeRecord(record);
    if (!written.ok) {
        shmdt(address);
        fail(written.error);
        return false;
    }
    m_segment = segment;
    m_semaphores = semaphores;
    m_data = static_cast<unsigned char*>(address);
    memset(m_data, 0, static_cast<size_t>(m_size));
    m_role = Role::FIRST;
    return true;
}

void UserIpcChannel::fail(const QString& problem)
{
    m_role = Role::UNUSABLE;
    m_problem = problem;
}

bool UserIpcChannel::changeSemaphore(int index, int delta, bool undoOnExit)
{
    if (m_semaphores < 0)
        return false;
    sembuf operation {};
    operation.sem_num = static_cast<unsigned short>(index);
    operation.sem_op = static_cast<short>(delta);
    operation.sem_flg = static_cast<short>(undoOnExit ? SEM_UNDO : 0);
    while (semop(m_semaphores, &operation, 1) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// The lock is given back by the kernel when its holder dies.
bool UserIpcChannel::lock() { return changeSemaphore(LOCK, -1, true); }

void UserIpcChannel::unlock() { changeSemaphore(LOCK, 1, true); }

// Over the fifo, a record of no bytes, which is no record of its own.
bool UserIpcChannel::wake()
{
    if (m_fifo)
        return m_fifo->write(lengthBytes(0), true);
    return changeSemaphore(WAKE, 1, false);
}

bool UserIpcChannel::waitForWake()
{
    if (!m_fifo)
        return changeSemaphore(WAKE, -1, false);
    const QByteArray bytes = m_fifo->read();
    if (bytes.isEmpty())
        return false;
    QMutexLocker locker(&m_receivedLock);
    m_received += bytes;
    return true;
}

bool UserIpcChannel::post(const QByteArray& record)
{
    if (m_role != Role::LATER || record.size() > MAX_RECORD_BYTES)
        return false;
    const QByteArray framed = lengthBytes(record.size()) + record;
    if (!m_fifo)
        return postToSegment(framed);
    // Under the key file's lock, so that two later starts' records never mix.
    if (!m_keyFile->lock())
        return false;
    const bool written = m_fifo->write(framed, false);
    m_keyFile->unlock();
    return written;
}

QList<QByteArray> UserIpcChannel::take()
{
    if (m_role != Role::FIRST)
        return {};
    return m_fifo ? takeFromFifo() : takeFromSegment();
}

bool UserIpcChannel::postToSegment(const QByteArray& framed)
{
    if (!lock())
        return false;
    uchar* const start = m_data;
    const qptrdiff size = m_size;
    qptrdiff at = 0;
    while (at <= size - 12 && lengthAt(start + at) != 0)
        at += LENGTH_BYTES + lengthAt(start + at);
    // The record, and the zero length that ends the list after it.
    if (at > size - 12 || at + framed.size() + LENGTH_BYTES > size - RESERVED_TAIL) {
        unlock();
        return false;
    }
    const QByteArray withEnd = framed + lengthBytes(0);
    memcpy(start + at, withEnd.constData(), static_cast<size_t>(withEnd.size()));
    unlock();
    return wake();
}

QList<QByteArray> UserIpcChannel::takeFromSegment()
{
    QList<QByteArray> records;
    if (!lock())
        return records;
    const uchar* const start = m_data;
    const qptrdiff size = m_size;
    qptrdiff at = 0;
    while (at <= size - 12 && lengthAt(start + at) != 0 && at + LENGTH_BYTES + lengthAt(start + at) <= size - RESERVED_TAIL) {
        const quint16 length = lengthAt(start + at);
        records.append(QByteArray(reinterpret_cast<const char*>(start + at + LENGTH_BYTES), length));
        at += LENGTH_BYTES + length;
    }
    m_data[0] = 0;
    m_data[1] = 0;
    unlock();
    return records;
}

// The records read whole; a record's rest that has not come yet waits.
QList<QByteArray> UserIpcChannel::takeFromFifo()
{
    QList<QByteArray> records;
    QMutexLocker locker(&m_receivedLock);
    int at = 0;
    while (m_received.size() - at >= LENGTH_BYTES) {
        const int length = lengthAt(reinterpret_cast<const uchar*>(m_received.constData() + at));
        if (m_received.size() - at - LENGTH_BYTES < length)
            break;
        if (length > 0)
            records.append(m_received.mid(at + LENGTH_BYTES, length));
        at += LENGTH_BYTES + length;
    }
    m_received.remove(0, at);
    return records;
}
