/*
 * Lets a child running as another user create the segments and semaphore sets, and brings their
 * ids back through a pipe. The parent then uses these ids to inspect the objects and to remove
 * them.
 */
#include "support/SquattedKeys.h"

#include "support/AnotherUser.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

SquattedKeys::SquattedKeys(const QByteArray& file, int segmentSize)
{
    // The child's ids come back through a pipe.
    int ids[2] = { -1, -1 };
    if (pipe(ids) != 0)
        return;
    const char* name = file.constData();
    m_made = AnotherUser::run([&] {
        for (int i = 0; i < KEYS; ++i) {
            // IPC_EXCL makes an existing object fail with -1, so only objects created here are
            // recorded and later removed.
            const int pair[2] = { shmget(ftok(name, 'M' + i), static_cast<size_t>(segmentSize), IPC_CREAT | IPC_EXCL | 0666),
                semget(ftok(name, 'S' + i), 2, IPC_CREAT | IPC_EXCL | 0666) };
            // The pair is written before it is checked, so that the parent can also remove what a
            // half-failed round created.
            if (write(ids[1], pair, sizeof pair) != sizeof pair || pair[0] < 0 || pair[1] < 0)
                return false;
        }
        return true;
    });
    ::close(ids[1]);
    int pair[2] = { -1, -1 };
    // Ends at end of file, which comes only because the parent closed its own write end first.
    while (read(ids[0], pair, sizeof pair) == sizeof pair) {
        if (pair[0] >= 0)
            m_segments.push_back(pair[0]);
        if (pair[1] >= 0)
            m_semaphores.push_back(pair[1]);
    }
    ::close(ids[0]);
}

SquattedKeys::~SquattedKeys()
{
    for (int segment : m_segments)
        shmctl(segment, IPC_RMID, nullptr);
    for (int semaphores : m_semaphores)
        semctl(semaphores, 0, IPC_RMID);
}

bool SquattedKeys::untouched() const
{
    for (int segment : m_segments) {
        shmid_ds info {};
        // shm_lpid stays 0 until the first attach or detach.
        if (shmctl(segment, IPC_STAT, &info) != 0 || info.shm_lpid != 0 || info.shm_perm.uid != AnotherUser::ID)
            return false;
    }
    for (int semaphores : m_semaphores) {
        // sem_otime changes only with semop, so a value set through semctl shows up only in the
        // GETVAL checks.
        semid_ds info {};
        if (semctl(semaphores, 0, IPC_STAT, &info) != 0 || info.sem_otime != 0 || semctl(semaphores, 0, GETVAL) != 0
            || semctl(semaphores, 1, GETVAL) != 0)
            return false;
    }
    return true;
}
