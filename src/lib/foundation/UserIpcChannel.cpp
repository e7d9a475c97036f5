#include "foundation/UserIpcChannel.h"

#include "foundation/UserIpcKeyFile.h"

#include <QDir>
#include <QFileInfo>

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
// What shmat returns when it fails.
void* const SHMAT_FAILED = reinterpret_cast<void*>(-1); // NOLINT(performance-no-int-to-ptr): the system's own value

union SemaphoreArgument {
    int value;
    semid_ds* info;
    unsigned short* values;
};

QString systemError(int error) { return QString::fromLocal8Bit(strerror(error)); }

// Empty when the current user created and owns the object and others have no
// access; else what is wrong, for the log.
QString foreignOwnership(const ipc_perm& permission, const char* what)
{
    const uid_t user = geteuid();
    if (permission.cuid == user && permission.uid == user && (permission.mode & 077) == 0)
        return QString();
    return QStringLiteral("the %1 was created by user id %2, is owned by user id %3 and has mode %4")
        .arg(QLatin1String(what))
        .arg(permission.cuid)
        .arg(permission.uid)
        .arg(QString::number(permission.mode & 0777, 8).rightJustified(4, QLatin1Char('0')));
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

} // namespace

// The objects the key file records that are still there as recorded: the
// same id under the same key, the user's own, and the segment of the same
// creator and creation time.
struct UserIpcChannel::Recorded {
    int segment = -1;
    int semaphores = -1;
    shmid_ds segmentInfo {};

    bool running() const { return segment >= 0 && semaphores >= 0 && segmentInfo.shm_nattch > 0; }
};

UserIpcChannel::UserIpcChannel(const QString& key, int size)
    : m_size(size)
{
    Result<std::unique_ptr<UserIpcKeyFile>> keyFile = UserIpcKeyFile::openLocked(keyFilePath(key));
    if (!keyFile.ok) {
        fail(keyFile.error);
        return;
    }
    m_keyFile = std::move(keyFile.value);
    if (!joinRecorded())
        createNew();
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
    if (m_role == Role::FIRST)
        removeObjects(m_segment, m_semaphores);
    // The key file goes with the last channel it names, whatever this
    // process's role: also one that found no usable channel leaves none.
    const Recorded recorded = findRecorded();
    if (recorded.running())
        return;
    removeObjects(recorded.segment, recorded.semaphores);
    m_keyFile->remove();
}

QString UserIpcChannel::keyFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime;
    return QDir::tempPath();
}

QString UserIpcChannel::keyFilePath(const QString& key) { return keyFolder() + QStringLiteral("/ambrel-ipc-") + key; }

UserIpcChannel::Recorded UserIpcChannel::findRecorded() const
{
    Recorded found;
    const std::optional<UserIpcKeyFile::Record> record = m_keyFile->record();
    if (!record || record->index >= KEY_TRIES)
        return found;
    const key_t segmentKey = m_keyFile->key(SEGMENT_ID + record->index);
    const key_t semaphoresKey = m_keyFile->key(SEMAPHORES_ID + record->index);
    if (segmentKey == -1 || semaphoresKey == -1)
        return found;
    shmid_ds segmentInfo {};
    if (shmget(segmentKey, 0, 0) == record->segment && shmctl(record->segment, IPC_STAT, &segmentInfo) == 0
        && foreignOwnership(segmentInfo.shm_perm, "segment").isEmpty() && segmentInfo.shm_cpid == record->creator
        && segmentInfo.shm_ctime == record->created) {
        found.segment = record->segment;
        found.segmentInfo = segmentInfo;
    }
    semid_ds semaphoresInfo {};
    if (semget(semaphoresKey, 0, 0) == record->semaphores && statSemaphores(record->semaphores, &semaphoresInfo)
        && foreignOwnership(semaphoresInfo.sem_perm, "semaphore set").isEmpty())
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

// Nothing under a try's keys that another key file's channel holds is taken
// over or removed, even when it looks left behind: it may be in the making.
void UserIpcChannel::createNew()
{
    for (int index = 0; index < KEY_TRIES; ++index) {
        const key_t segmentKey = m_keyFile->key(SEGMENT_ID + index);
        const key_t semaphoresKey = m_keyFile->key(SEMAPHORES_ID + index);
        if (segmentKey == -1 || semaphoresKey == -1) {
            fail(QStringLiteral("no key can be made of its key file"));
            return;
        }
        const int segment = shmget(segmentKey, static_cast<size_t>(m_size), IPC_CREAT | IPC_EXCL | 0600);
        if (segment < 0) {
            if (errno != EEXIST) {
                fail(QStringLiteral("its segment cannot be made: ") + systemError(errno));
                return;
            }
            if (skipsTakenSegment(segmentKey))
                continue;
            return;
        }
        const int semaphores = semget(semaphoresKey, SEMAPHORE_COUNT, IPC_CREAT | IPC_EXCL | 0600);
        if (semaphores < 0) {
            const int error = errno;
            removeObjects(segment, -1);
            if (error != EEXIST) {
                fail(QStringLiteral("its semaphores cannot be made: ") + systemError(error));
                return;
            }
            if (skipsTakenSemaphores(semaphoresKey))
                continue;
            return;
        }
        if (!setUp(index, segment, semaphores))
            removeObjects(segment, semaphores);
        return;
    }
    fail(QStringLiteral("all its keys are held by channels of other key files"));
}

// True when the segment under the key is the user's own, of another key file;
// else the channel is unusable.
bool UserIpcChannel::skipsTakenSegment(key_t key)
{
    const int segment = shmget(key, 0, 0);
    shmid_ds info {};
    if (segment < 0)
        return true; // removed meanwhile by its owner
    if (shmctl(segment, IPC_STAT, &info) != 0) {
        // No read access: the segment is someone else's.
        fail(QStringLiteral("its segment cannot be opened: ") + systemError(errno));
        return false;
    }
    return isOwnOrFails(info.shm_perm, "segment");
}

bool UserIpcChannel::skipsTakenSemaphores(key_t key)
{
    const int semaphores = semget(key, 0, 0);
    semid_ds info {};
    if (semaphores < 0)
        return true;
    if (!statSemaphores(semaphores, &info)) {
        fail(QStringLiteral("its semaphores cannot be opened: ") + systemError(errno));
        return false;
    }
    return isOwnOrFails(info.sem_perm, "semaphore set");
}

// True when the object is the user's own; else the channel is unusable.
bool UserIpcChannel::isOwnOrFails(const ipc_perm& permission, const char* what)
{
    const QString foreign = foreignOwnership(permission, what);
    if (!foreign.isEmpty())
        fail(foreign);
    return foreign.isEmpty();
}

// The record comes last: a later process finds the channel only when it is ready.
bool UserIpcChannel::setUp(int index, int segment, int semaphores)
{
    unsigned short initial[SEMAPHORE_COUNT] = { 1, 0 };
    SemaphoreArgument values {};
    values.values = initial;
    shmid_ds info {};
    if (semctl(semaphores, 0, SETALL, values) != 0 || shmctl(segment, IPC_STAT, &info) != 0) {
        fail(QStringLiteral("its channel cannot be set up: ") + systemError(errno));
        return false;
    }
    void* address = shmat(segment, nullptr, 0);
    if (address == SHMAT_FAILED) {
        fail(QStringLiteral("its segment cannot be attached: ") + systemError(errno));
        return false;
    }
    UserIpcKeyFile::Record record;
    record.index = index;
    record.segment = segment;
    record.semaphores = semaphores;
    record.creator = info.shm_cpid;
    record.created = info.shm_ctime;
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

bool UserIpcChannel::wake() { return changeSemaphore(WAKE, 1, false); }

bool UserIpcChannel::waitForWake() { return changeSemaphore(WAKE, -1, false); }
