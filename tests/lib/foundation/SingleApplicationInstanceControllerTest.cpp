#include "foundation/SingleApplicationInstanceController.h"

#include "LogCapture.h"
#include "foundation/UserIpcChannel.h"
#include "foundation/UserIpcKeyFile.h"
#include "support/RefusedThreads.h"
#include "support/ScopedEnvironment.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

namespace {

QString uniqueKey() { return QStringLiteral("ambrel-test-") + QUuid::createUuid().toString(QUuid::Id128); }

// Starts a second instance that sends the texts; returns its output lines.
QStringList sendFromSecondProcess(const QString& key, const QStringList& texts)
{
    QProcess probe;
    probe.start(QStringLiteral(AMBREL_INSTANCE_PROBE), QStringList { key } + texts);
    probe.waitForFinished(60000);
    return QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

class MasterFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        master = std::make_unique<SingleApplicationInstanceController>(key, nullptr);
        ASSERT_TRUE(master->isMasterInstance());
        QObject::connect(master.get(), &SingleApplicationInstanceController::messageAvailable,
            [this](const QStringList& messages) { received << messages; });
    }

    QStringList receivedAll(int count)
    {
        waitUntil([&] { return flattened().size() >= count; });
        return flattened();
    }

    QStringList flattened() const
    {
        QStringList all;
        for (const QStringList& list : received)
            all += list;
        return all;
    }

    const QString key = uniqueKey();
    std::unique_ptr<SingleApplicationInstanceController> master;
    QList<QStringList> received;
};

} // namespace

TEST_F(MasterFixture, SecondProcessForwardsItsMessage)
{
    EXPECT_EQ(sendFromSecondProcess(key, { "url halvorn://x" }), QStringList { "sent" });
    EXPECT_EQ(receivedAll(1), QStringList { "url halvorn://x" });
    EXPECT_EQ(received.size(), 1);
}

TEST_F(MasterFixture, MessagesArriveInOrderAcrossRecordSizes)
{
    const QStringList texts { "activate ", QString(256, 'a'), "--minimize", QString(512, 'b'), "url halvorn://y" };
    EXPECT_EQ(sendFromSecondProcess(key, texts), QStringList({ "sent", "sent", "sent", "sent", "sent" }));
    EXPECT_EQ(receivedAll(texts.size()), texts);
}

TEST_F(MasterFixture, LongestTextThatFitsIsAcceptedAndOneByteMoreIsRefused)
{
    const QString longest(10226, 'z');
    EXPECT_EQ(sendFromSecondProcess(key, { longest + 'z' }), QStringList { "refused" });
    EXPECT_EQ(sendFromSecondProcess(key, { longest }), QStringList { "sent" });
    EXPECT_EQ(receivedAll(1), QStringList { longest });
    // The full segment is cleared after the read, so the next text fits again.
    EXPECT_EQ(sendFromSecondProcess(key, { "after" }), QStringList { "sent" });
    EXPECT_EQ(receivedAll(2).last(), "after");
}

TEST_F(MasterFixture, FullSegmentRefusesUntilTheMasterHasRead)
{
    SingleApplicationInstanceController second(key, nullptr);
    ASSERT_FALSE(second.isMasterInstance());
    // Nothing is read while the event loop does not run.
    EXPECT_TRUE(second.sendMessageToMasterInstance(QString(5000, 'a')));
    EXPECT_TRUE(second.sendMessageToMasterInstance(QString(5000, 'b')));
    EXPECT_FALSE(second.sendMessageToMasterInstance(QString(300, 'c')));
    EXPECT_FALSE(second.sendMessageToMasterInstance(QString(70000, 'd')));
    master->checkForMessage();
    // An empty text is the end-of-list mark, so it never reaches the master.
    EXPECT_TRUE(second.sendMessageToMasterInstance(QString()));
    EXPECT_TRUE(second.sendMessageToMasterInstance(QStringLiteral("next")));
    EXPECT_EQ(receivedAll(3), QStringList({ QString(5000, 'a'), QString(5000, 'b'), "next" }));
}

TEST_F(MasterFixture, LogShowsNoQueryOfAForwardedUrl)
{
    SingleApplicationInstanceController second(key, nullptr);
    LogCapture log;
    EXPECT_TRUE(second.sendMessageToMasterInstance(QStringLiteral("url halvorn://auth/callback?code=S3CRET&x=1")));
    const QString all = log.messages().join('\n');
    EXPECT_TRUE(all.contains("url halvorn://auth")) << all.toStdString();
    EXPECT_FALSE(all.contains("S3CRET")) << all.toStdString();
    EXPECT_FALSE(all.contains("callback")) << all.toStdString();
}

TEST(SingleApplicationInstanceController, DescribesMessagesForTheLog)
{
    const std::vector<std::pair<QString, QString>> cases {
        { "url halvorn://auth/cb?code=1", "url halvorn://auth" },
        { "activate halvorn://tool/open?path=/home/u", "activate halvorn://tool" },
        { "activate ", "activate " },
        { "--install-target=/home/u/x", "--install-target" },
        { "url /home/u/secret file", "url <19 characters>" },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(SingleApplicationInstanceController::describeMessageForLog(text), expected) << text.toStdString();
}

TEST(SingleApplicationInstanceController, FirstProcessIsMasterAndItsIpcIsOwnerOnly)
{
    const QString key = uniqueKey();
    EXPECT_EQ(sendFromSecondProcess(key, { "x" }), QStringList { "master" });

    SingleApplicationInstanceController master(key, nullptr);
    ASSERT_TRUE(master.isMasterInstance());
    // The key file names the channel's objects; another key file's channel
    // can hold the same keys.
    const std::optional<UserIpcKeyFile::Record> record = UserIpcKeyFile::readRecord(UserIpcChannel::keyFilePath(key));
    ASSERT_TRUE(record);
    shmid_ds segmentInfo {};
    ASSERT_EQ(shmctl(record->segment, IPC_STAT, &segmentInfo), 0);
    EXPECT_EQ(segmentInfo.shm_perm.mode & 0777, 0600u);

    semid_ds semaphoreInfo {};
    ASSERT_EQ(semctl(record->semaphores, 0, IPC_STAT, &semaphoreInfo), 0);
    EXPECT_EQ(semaphoreInfo.sem_perm.mode & 0777, 0600u);
}

TEST(SingleApplicationInstanceController, KeyFileIsInTheRuntimeFolderWhenThereIsOne)
{
    QTemporaryDir runtime;
    QTemporaryDir temporary;
    for (const bool withRuntimeFolder : { true, false }) {
        SCOPED_TRACE(withRuntimeFolder);
        ScopedEnvironment environment;
        environment.set("XDG_RUNTIME_DIR", (withRuntimeFolder ? runtime.path() : runtime.filePath("missing")).toUtf8());
        environment.set("TMPDIR", temporary.path().toUtf8());
        const QString key = uniqueKey();
        SingleApplicationInstanceController master(key, nullptr);
        ASSERT_TRUE(master.isMasterInstance());
        const QString folder = withRuntimeFolder ? runtime.path() : temporary.path();
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList { "ambrel-ipc-" + key });
        EXPECT_EQ(sendFromSecondProcess(key, { "x" }), QStringList { "sent" });
    }
}

namespace {

// Another user makes the segment and the semaphores of the key first, open to
// all, as a squatter would; the key file too unless it exists. Runs as uid
// 65534 in a child; true when all was made.
// Objects of the same key that a killed earlier run left behind (a new
// folder's key file can get the numbers ftok read from an old one) would
// make the squat fail; the key file must exist for its key.
void removeLeftoversOfTheKey(const QByteArray& keyFile)
{
    const int segment = shmget(ftok(keyFile.constData(), UserIpcChannel::SEGMENT_ID), 0, 0);
    if (segment >= 0)
        shmctl(segment, IPC_RMID, nullptr);
    const int semaphores = semget(ftok(keyFile.constData(), UserIpcChannel::SEMAPHORES_ID), 0, 0);
    if (semaphores >= 0)
        semctl(semaphores, 0, IPC_RMID);
}

bool squatAsAnotherUser(const QByteArray& keyFile, int size)
{
    if (!QFile::exists(QFile::decodeName(keyFile))) {
        const int file = open(keyFile.constData(), O_CREAT | O_RDONLY, 0644);
        if (file < 0 || fchown(file, 65534, 65534) != 0)
            return false;
        close(file);
    }
    removeLeftoversOfTheKey(keyFile);
    const pid_t squatter = fork();
    if (squatter == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const int file = open(keyFile.constData(), O_CREAT | O_RDONLY, 0644);
        if (file >= 0)
            close(file);
        const int segment = shmget(ftok(keyFile.constData(), UserIpcChannel::SEGMENT_ID), size, IPC_CREAT | IPC_EXCL | 0666);
        const int semaphores = semget(ftok(keyFile.constData(), UserIpcChannel::SEMAPHORES_ID), 2, IPC_CREAT | IPC_EXCL | 0666);
        unsigned short values[2] = { 1, 0 };
        _exit(segment >= 0 && semaphores >= 0 && semctl(semaphores, 0, SETALL, values) == 0 ? 0 : 4);
    }
    int status = 0;
    return waitpid(squatter, &status, 0) == squatter && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST(SingleApplicationInstanceController, ASegmentOfAnotherUserGetsNothingAndThisProcessIsMaster)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a segment as another user needs root";
    // A shared folder, as /tmp is, where the other user can make the key file.
    QTemporaryDir shared;
    ASSERT_EQ(chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    ScopedEnvironment environment;
    environment.unset("XDG_RUNTIME_DIR");
    environment.set("TMPDIR", shared.path().toUtf8());
    const int size = SingleApplicationInstanceController::SEGMENT_SIZE;

    const struct {
        bool ownKeyFile; // an earlier run of this user left it behind
        const char* problem;
    } cases[] = {
        { false, "its key file belongs to another user" },
        { true, "the segment was created by user id 65534, is owned by user id 65534 and has mode 0666" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        const QString key = uniqueKey();
        const QByteArray keyFile = QFile::encodeName(UserIpcChannel::keyFilePath(key));
        if (c.ownKeyFile)
            close(open(keyFile.constData(), O_CREAT | O_RDONLY, 0600));
        ASSERT_TRUE(squatAsAnotherUser(keyFile, size));
        const int segment = shmget(ftok(keyFile.constData(), UserIpcChannel::SEGMENT_ID), 0, 0);
        const int semaphores = semget(ftok(keyFile.constData(), UserIpcChannel::SEMAPHORES_ID), 0, 0);
        ASSERT_GE(segment, 0);
        ASSERT_GE(semaphores, 0);
        {
            LogCapture log;
            SingleApplicationInstanceController controller(key, nullptr);
            EXPECT_TRUE(controller.isMasterInstance());
            EXPECT_FALSE(controller.sendMessageToMasterInstance("url halvorn://ambrel/hva/auth?code=S3CRET"));
            const QString all = log.messages().join('\n');
            EXPECT_TRUE(all.contains(QString("The single-instance guard is not this user's own (") + c.problem + ")")) << all.toStdString();
            // A later start of this user finds the same: it runs as well and sends nothing.
            EXPECT_EQ(sendFromSecondProcess(key, { "url halvorn://tool/open?token=S3CRET" }), QStringList { "master" });
        }
        void* memory = shmat(segment, nullptr, SHM_RDONLY);
        ASSERT_NE(memory, reinterpret_cast<void*>(-1));
        EXPECT_EQ(QByteArray(static_cast<const char*>(memory), size), QByteArray(size, '\0'));
        shmdt(memory);
        EXPECT_EQ(semctl(semaphores, 1, GETVAL), 0);
        shmctl(segment, IPC_RMID, nullptr);
        semctl(semaphores, 0, IPC_RMID);
    }
}

TEST(SingleApplicationInstanceController, DestroyingTheMasterEndsItsWaitingThread)
{
    const QString key = uniqueKey();
    {
        SingleApplicationInstanceController master(key, nullptr);
        ASSERT_TRUE(master.isMasterInstance());
    }
    // The segment went with the master, so the next start is the master again.
    SingleApplicationInstanceController next(key, nullptr);
    EXPECT_TRUE(next.isMasterInstance());
}

TEST(SingleApplicationInstanceController, AMasterWithoutAThreadToWaitSaysSoAndEndsCleanly)
{
    const QString key = uniqueKey();
    LogCapture log;
    {
        RefusedThreads refusal;
        SingleApplicationInstanceController master(key, nullptr);
        EXPECT_TRUE(master.isMasterInstance());
        EXPECT_EQ(log.countStartingWith(QStringLiteral("No thread to wait for later starts")), 1);
    }
    SingleApplicationInstanceController next(key, nullptr);
    EXPECT_TRUE(next.isMasterInstance());
}
