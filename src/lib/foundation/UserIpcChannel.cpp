#include "foundation/UserIpcChannel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int LOCK = 0;
constexpr int WAKE = 1;
constexpr int SEMAPHORE_COUNT = 2;
// Leftovers of an earlier run are removed, or another process is making the
// channel at the same moment: a few more tries settle it.
constexpr int OPEN_ATTEMPTS = 3;
// What shmat returns when it fails.
void* const SHMAT_FAILED = reinterpret_cast<void*>(-1); // NOLINT(performance-no-int-to-ptr): the system's own value

union SemaphoreArgument {
    int value;
    semid_ds* info;
    unsigned short* values;
};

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

} // namespace

UserIpcChannel::UserIpcChannel(const QString& key, int size)
    : m_size(size)
{
    for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
        if (open(key))
            return;
    }
    fail(QStringLiteral("it kept changing while it was opened"));
}

UserIpcChannel::~UserIpcChannel()
{
    if (m_data != nullptr)
        shmdt(m_data);
    if (m_role != Role::FIRST)
        return;
    // The first process takes the channel with it, so the next start is first again.
    shmctl(m_segment, IPC_RMID, nullptr);
    semctl(m_semaphores, 0, IPC_RMID);
    QFile::remove(m_keyFile);
}

QString UserIpcChannel::keyFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime;
    return QDir::tempPath();
}

QString UserIpcChannel::keyFilePath(const QString& key) { return keyFolder() + QStringLiteral("/ambrel-ipc-") + key; }

// True when the channel is settled (first, later or unusable); false when
// another process changed it meanwhile and the caller may try again.
bool UserIpcChannel::open(const QString& key)
{
    m_keyFile = keyFilePath(key);
    const QByteArray keyFile = QFile::encodeName(m_keyFile);
    const int file = ::open(keyFile.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) {
        fail(QStringLiteral("its key file cannot be opened: ") + QString::fromLocal8Bit(strerror(errno)));
        return true;
    }
    struct stat info { };
    const bool ownFile = fstat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid();
    ::close(file);
    if (!ownFile) {
        fail(QStringLiteral("its key file belongs to another user"));
        return true;
    }
    m_segmentKey = ftok(keyFile.constData(), SEGMENT_ID);
    m_semaphoresKey = ftok(keyFile.constData(), SEMAPHORES_ID);
    if (m_segmentKey == -1 || m_semaphoresKey == -1) {
        fail(QStringLiteral("no key can be made of its key file"));
        return true;
    }
    const int segment = shmget(m_segmentKey, 0, 0);
    if (segment >= 0)
        return attachExisting(segment);
    if (errno != ENOENT) {
        // No access: the segment is someone else's.
        fail(QStringLiteral("its segment cannot be opened: ") + QString::fromLocal8Bit(strerror(errno)));
        return true;
    }
    return createNew();
}

bool UserIpcChannel::attachExisting(int segment)
{
    shmid_ds segmentInfo {};
    if (shmctl(segment, IPC_STAT, &segmentInfo) != 0)
        return false;
    const QString foreignSegment = foreignOwnership(segmentInfo.shm_perm, "segment");
    if (!foreignSegment.isEmpty()) {
        fail(foreignSegment);
        return true;
    }
    const int semaphores = semget(m_semaphoresKey, 0, 0);
    semid_ds semaphoresInfo {};
    SemaphoreArgument argument {};
    argument.info = &semaphoresInfo;
    if (semaphores >= 0 && semctl(semaphores, 0, IPC_STAT, argument) == 0) {
        const QString foreignSemaphores = foreignOwnership(semaphoresInfo.sem_perm, "semaphore set");
        if (!foreignSemaphores.isEmpty()) {
            fail(foreignSemaphores);
            return true;
        }
    }
    // Nobody attached: the first process of an earlier run ended without
    // removing its channel. It is the user's own, so it goes.
    if (segmentInfo.shm_nattch == 0 || semaphores < 0) {
        shmctl(segment, IPC_RMID, nullptr);
        if (semaphores >= 0)
            semctl(semaphores, 0, IPC_RMID);
        return false;
    }
    void* address = shmat(segment, nullptr, 0);
    if (address == SHMAT_FAILED)
        return false;
    m_segment = segment;
    m_semaphores = semaphores;
    m_data = static_cast<unsigned char*>(address);
    m_size = static_cast<int>(segmentInfo.shm_segsz);
    m_role = Role::LATER;
    return true;
}

// The semaphores come first: whoever finds the segment finds them ready.
bool UserIpcChannel::createNew()
{
    const int semaphores = semget(m_semaphoresKey, SEMAPHORE_COUNT, IPC_CREAT | IPC_EXCL | 0600);
    if (semaphores < 0) {
        if (errno != EEXIST) {
            fail(QStringLiteral("its semaphores cannot be made: ") + QString::fromLocal8Bit(strerror(errno)));
            return true;
        }
        const int existing = semget(m_semaphoresKey, 0, 0);
        semid_ds info {};
        SemaphoreArgument argument {};
        argument.info = &info;
        if (existing < 0 || semctl(existing, 0, IPC_STAT, argument) != 0) {
            fail(QStringLiteral("its semaphores cannot be opened: ") + QString::fromLocal8Bit(strerror(errno)));
            return true;
        }
        const QString foreign = foreignOwnership(info.sem_perm, "semaphore set");
        if (!foreign.isEmpty()) {
            fail(foreign);
            return true;
        }
        // Left by an earlier run of the user's own: made anew.
        semctl(existing, 0, IPC_RMID);
        return false;
    }
    unsigned short initial[SEMAPHORE_COUNT] = { 1, 0 };
    SemaphoreArgument values {};
    values.values = initial;
    const int segment = shmget(m_segmentKey, static_cast<size_t>(m_size), IPC_CREAT | IPC_EXCL | 0600);
    void* address = segment >= 0 ? shmat(segment, nullptr, 0) : SHMAT_FAILED;
    if (semctl(semaphores, 0, SETALL, values) != 0 || address == SHMAT_FAILED) {
        if (address != SHMAT_FAILED)
            shmdt(address);
        if (segment >= 0)
            shmctl(segment, IPC_RMID, nullptr);
        semctl(semaphores, 0, IPC_RMID);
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
