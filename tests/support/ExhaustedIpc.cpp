/*
 * Uses up the System V segments or semaphore sets of an IPC namespace and clears them away again.
 * The constructor refuses to work in a namespace shared with the parent process, so a test first
 * runs itself again through runTestInPrivateNamespace() and builds the object in that child. The
 * objects are created under AnotherUser, and their owner is how release() finds them later.
 */
#include "support/ExhaustedIpc.h"

#include "support/AnotherUser.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <cerrno>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Linux leaves the definition of semctl's fourth argument to the caller.
union SemaphoreArgument {
    int value;
    semid_ds* info;
    seminfo* limits;
};

// Makes private objects of the kind until the system has no room for one more.
bool takeAll(ExhaustedIpc::Kind kind)
{
    for (;;) {
        // One byte or one semaphore each: the aim is to use up the number of objects, not the
        // memory. They outlive the process that made them.
        const int id
            = kind == ExhaustedIpc::Kind::Segments ? shmget(IPC_PRIVATE, 1, IPC_CREAT | 0600) : semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
        if (id < 0)
            return errno == ENOSPC;
    }
}

void removeSegmentsOf(uid_t owner)
{
    shm_info usage {};
    // Gives the highest index in use in the kernel's table, not an id. SHM_STAT takes such an
    // index and returns the id there, or -1 for a free slot, which the loop passes over.
    const int highest = shmctl(0, SHM_INFO, reinterpret_cast<shmid_ds*>(&usage));
    for (int index = 0; index <= highest; ++index) {
        shmid_ds info {};
        const int id = shmctl(index, SHM_STAT, &info);
        if (id >= 0 && info.shm_perm.uid == owner)
            shmctl(id, IPC_RMID, nullptr);
    }
}

void removeSemaphoreSetsOf(uid_t owner)
{
    seminfo limits {};
    SemaphoreArgument argument {};
    argument.limits = &limits;
    const int highest = semctl(0, 0, SEM_INFO, argument);
    for (int index = 0; index <= highest; ++index) {
        semid_ds info {};
        argument.info = &info;
        const int id = semctl(index, 0, SEM_STAT, argument);
        if (id >= 0 && info.sem_perm.uid == owner)
            semctl(id, 0, IPC_RMID);
    }
}

} // namespace

ExhaustedIpc::ExhaustedIpc(Kind kind)
    : m_kind(kind)
{
    if (!inPrivateNamespace()) {
        ADD_FAILURE() << "the machine's own System V objects are not to be exhausted";
        return;
    }
    m_made = AnotherUser::run([kind] { return takeAll(kind); });
}

ExhaustedIpc::~ExhaustedIpc() { release(); }

void ExhaustedIpc::release()
{
    if (!m_made)
        return;
    if (m_kind == Kind::Segments)
        removeSegmentsOf(AnotherUser::ID);
    else
        removeSemaphoreSetsOf(AnotherUser::ID);
    m_made = false;
}

bool ExhaustedIpc::inPrivateNamespace()
{
    struct stat own { };
    struct stat parents { };
    const QByteArray parent = "/proc/" + QByteArray::number(getppid()) + "/ns/ipc";
    // unshare replaces itself with the test program, so the parent is the process that ran it. A
    // failed stat counts as shared.
    return stat("/proc/self/ns/ipc", &own) == 0 && stat(parent.constData(), &parents) == 0 && own.st_ino != parents.st_ino;
}

QString ExhaustedIpc::runTestInPrivateNamespace(const char* variable, const QByteArray& value, bool* passed)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(variable), QString::fromLatin1(value));
    // Otherwise the child would write its report over the parent's.
    environment.remove(QStringLiteral("GTEST_OUTPUT"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"),
        { QStringLiteral("--ipc"), QCoreApplication::applicationFilePath(),
            QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromLatin1(test->test_suite_name()), QString::fromLatin1(test->name())) });
    const bool finished = child.waitForFinished(600000);
    // Exit code 0 is not enough: a skipped test gives it too, but then "0 tests" passed.
    const QString output = QString::fromLocal8Bit(child.readAll());
    *passed = finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
        && output.contains(QLatin1String("[  PASSED  ] 1 test"));
    return output;
}
