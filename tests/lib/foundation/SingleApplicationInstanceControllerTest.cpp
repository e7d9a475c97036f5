/*
 * Tests the hand-over between starts of one program: the first controller for a key is the master,
 * and later ones, in a probe process or in this one, put texts into a shared segment that the
 * master reads and emits through messageAvailable. Sending and receiving are separate steps, so
 * tests first check the sender's answer and then wait for the signal. Tests use fresh keys, which
 * keeps their channels apart. The later tests cover the channel's surroundings: permissions, key
 * file location, another user's objects, and what remains after the master is destroyed.
 */
#include "foundation/SingleApplicationInstanceController.h"

#include "LogCapture.h"
#include "foundation/UserIpcChannel.h"
#include "foundation/UserIpcKeyFile.h"
#include "support/AnotherUser.h"
#include "support/RefusedThreads.h"
#include "support/ScopedEnvironment.h"
#include "support/SquattedKeys.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

namespace {

// Id128 writes the UUID as 32 hex digits without braces or hyphens, so the key can also be part of
// a file name.
QString uniqueKey() { return QStringLiteral("ambrel-test-") + QUuid::createUuid().toString(QUuid::Id128); }

// Starts a second instance that sends the texts; returns its output lines.
QStringList sendFromSecondProcess(const QString& key, const QStringList& texts)
{
    QProcess probe;
    probe.start(QStringLiteral(AMBREL_INSTANCE_PROBE), QStringList { key } + texts);
    // The wait blocks this thread for up to 60 seconds without running its event loop. Its result
    // is not checked here: a probe that fails to start or hangs yields too few output lines, which
    // the caller's comparison reports.
    probe.waitForFinished(60000);
    return QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Gives a test a master living in this process, with what it emits collected in received.
class MasterFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        master = std::make_unique<SingleApplicationInstanceController>(key, nullptr);
        ASSERT_TRUE(master->isMasterInstance());
        // One entry is stored per emitted signal, not per text, so a test can also see how many
        // times the signal came.
        QObject::connect(master.get(), &SingleApplicationInstanceController::messageAvailable,
            [this](const QStringList& messages) { received << messages; });
    }

    QStringList receivedAll(int count)
    {
        // A timeout is not reported here. The caller compares the returned list, which shows
        // missing texts as well as extra ones that have already arrived.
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
    // The text came in one signal, with no second emission for the same record.
    EXPECT_EQ(received.size(), 1);
}

TEST_F(MasterFixture, MessagesArriveInOrderAcrossRecordSizes)
{
    // Short and long texts alternate, so a reader that misjudged where one record ends would
    // garble the next. The trailing space of "activate " has to survive as well.
    const QStringList texts { "activate ", QString(256, 'a'), "--minimize", QString(512, 'b'), "url halvorn://y" };
    EXPECT_EQ(sendFromSecondProcess(key, texts), QStringList({ "sent", "sent", "sent", "sent", "sent" }));
    EXPECT_EQ(receivedAll(texts.size()), texts);
}

TEST_F(MasterFixture, LongestTextThatFitsIsAcceptedAndOneByteMoreIsRefused)
{
    // This is the longest text an empty segment takes: 10226 bytes of 'z' fit and 10227 do not.
    // The refused one is sent first, so the later comparison also shows that a refusal leaves
    // nothing behind for the master.
    const QString longest(10226, 'z');
    EXPECT_EQ(sendFromSecondProcess(key, { longest + 'z' }), QStringList { "refused" });
    EXPECT_EQ(sendFromSecondProcess(key, { longest }), QStringList { "sent" });
    EXPECT_EQ(receivedAll(1), QStringList { longest });
    // The full segment is cleared after the read, so the next text fits again.
    EXPECT_EQ(sendFromSecondProcess(key, { "after" }), QStringList { "sent" });
    // The count covers both accepted texts, since received still holds the long one.
    EXPECT_EQ(receivedAll(2).last(), "after");
}

TEST_F(MasterFixture, FullSegmentRefusesUntilTheMasterHasRead)
{
    // A second controller in the same process is enough to play a later start, and it keeps the
    // master from reading between the sends.
    SingleApplicationInstanceController second(key, nullptr);
    ASSERT_FALSE(second.isMasterInstance());
    // Nothing is read while the event loop does not run.
    EXPECT_TRUE(second.sendMessageToMasterInstance(QString(5000, 'a')));
    EXPECT_TRUE(second.sendMessageToMasterInstance(QString(5000, 'b')));
    // The two accepted texts take 10000 bytes, and 300 more would exceed even the 10226 that a
    // single text may have. The 70000 below would not fit an empty segment either.
    EXPECT_FALSE(second.sendMessageToMasterInstance(QString(300, 'c')));
    EXPECT_FALSE(second.sendMessageToMasterInstance(QString(70000, 'd')));
    // Reading directly frees the segment at once, without waiting for the event loop, so the sends
    // below find room again.
    master->checkForMessage();
    // An empty text is the end-of-list mark, so it never reaches the master.
    EXPECT_TRUE(second.sendMessageToMasterInstance(QString()));
    EXPECT_TRUE(second.sendMessageToMasterInstance(QStringLiteral("next")));
    // Neither the refused texts nor the empty one appear, and the order of sending is kept across
    // the two reads.
    EXPECT_EQ(receivedAll(3), QStringList({ QString(5000, 'a'), QString(5000, 'b'), "next" }));
}

TEST_F(MasterFixture, LogShowsNoQueryOfAForwardedUrl)
{
    SingleApplicationInstanceController second(key, nullptr);
    LogCapture log;
    EXPECT_TRUE(second.sendMessageToMasterInstance(QStringLiteral("url halvorn://auth/callback?code=S3CRET&x=1")));
    const QString all = log.messages().join('\n');
    // This has to hold first: with nothing logged, the two checks for absent text would pass
    // without proving anything.
    EXPECT_TRUE(all.contains("url halvorn://auth")) << all.toStdString();
    EXPECT_FALSE(all.contains("S3CRET")) << all.toStdString();
    EXPECT_FALSE(all.contains("callback")) << all.toStdString();
}

TEST(SingleApplicationInstanceController, MessagesReadBeforeAnyoneListensReachTheFirstListenerOnce)
{
    // Later starts while this one is still starting: their records are read
    // before the program has connected its handler.
    const QString key = uniqueKey();
    SingleApplicationInstanceController master(key, nullptr);
    ASSERT_TRUE(master.isMasterInstance());
    ASSERT_EQ(sendFromSecondProcess(key, { "url halvorn://a", "url halvorn://b" }), QStringList({ "sent", "sent" }));
    // Reads both records and lets pending events run while nothing is connected, which is the
    // moment at which the texts could get lost.
    master.checkForMessage();
    QCoreApplication::processEvents();

    QStringList first;
    QStringList second;
    QObject::connect(&master, &SingleApplicationInstanceController::messageAvailable, [&](const QStringList& m) { first += m; });
    EXPECT_TRUE(waitUntil([&] { return first.size() >= 2; }));
    // Connected only after the first listener has the earlier texts, so this one must see "c"
    // alone.
    QObject::connect(&master, &SingleApplicationInstanceController::messageAvailable, [&](const QStringList& m) { second += m; });
    ASSERT_EQ(sendFromSecondProcess(key, { "url halvorn://c" }), QStringList { "sent" });
    EXPECT_TRUE(waitUntil([&] { return second.size() >= 1; }));
    // Waiting for the second listener is enough for both, because Qt calls slots in the order they
    // were connected.
    EXPECT_EQ(first, QStringList({ "url halvorn://a", "url halvorn://b", "url halvorn://c" }));
    EXPECT_EQ(second, QStringList { "url halvorn://c" });
}

TEST(SingleApplicationInstanceController, DescribesMessagesForTheLog)
{
    // A URL is cut after its host and an option at its "=". Text after "url " that is no URL is
    // replaced by its length: "/home/u/secret file" has 19 characters.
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
    // With no other instance around, the probe itself becomes the master and reports that instead
    // of sending. It has ended by the time the controller below claims the same key.
    EXPECT_EQ(sendFromSecondProcess(key, { "x" }), QStringList { "master" });

    SingleApplicationInstanceController master(key, nullptr);
    ASSERT_TRUE(master.isMasterInstance());
    // The key file names the channel's objects; another key file's channel
    // can hold the same keys.
    const std::optional<UserIpcKeyFile::Record> record = UserIpcKeyFile::readRecord(UserIpcChannel::keyFilePath(key));
    ASSERT_TRUE(record);
    shmid_ds segmentInfo {};
    ASSERT_EQ(shmctl(record->segment, IPC_STAT, &segmentInfo), 0);
    // The mask drops the status flags that the kernel keeps in the same field, leaving just the
    // permission bits.
    EXPECT_EQ(segmentInfo.shm_perm.mode & 0777, 0600u);

    semid_ds semaphoreInfo {};
    // IPC_STAT describes the whole set, so the semaphore number 0 is ignored.
    ASSERT_EQ(semctl(record->semaphores, 0, IPC_STAT, &semaphoreInfo), 0);
    EXPECT_EQ(semaphoreInfo.sem_perm.mode & 0777, 0600u);
}

TEST(SingleApplicationInstanceController, KeyFileIsInTheRuntimeFolderWhenThereIsOneElseInTheCacheFolder)
{
    QTemporaryDir runtime;
    QTemporaryDir cache;
    for (const bool withRuntimeFolder : { true, false }) {
        SCOPED_TRACE(withRuntimeFolder);
        ScopedEnvironment environment;
        // The variable is set in both rounds. In the second it names a folder that does not exist,
        // which has to count as having none.
        environment.set("XDG_RUNTIME_DIR", (withRuntimeFolder ? runtime.path() : runtime.filePath("missing")).toUtf8());
        environment.set("XDG_CACHE_HOME", cache.path().toUtf8());
        const QString key = uniqueKey();
        SingleApplicationInstanceController master(key, nullptr);
        ASSERT_TRUE(master.isMasterInstance());
        const QString folder = withRuntimeFolder ? runtime.path() : cache.path();
        const QStringList files = QDir(folder).entryList(QDir::Files);
        ASSERT_EQ(files.size(), 1);
        EXPECT_TRUE(files.first().startsWith("ambrel-ipc-" + key)) << files.first().toStdString();
        // The probe inherits this environment and so looks for the key file in the same folder. A
        // different choice there would make it a master of its own.
        EXPECT_EQ(sendFromSecondProcess(key, { "x" }), QStringList { "sent" });
    }
}

// Another user squats every key the program's channel was once named by
// (ftok of the key file, in a shared /tmp where anyone can make that file or
// a link under its name): the program still gets a channel of its own, a
// second start hands over to it, and the squatter receives nothing.
TEST(SingleApplicationInstanceController, KeysAndNamesOfAnotherUserNeitherCatchNorStopTheHandOver)
{
    if (!AnotherUser::canPlay())
        GTEST_SKIP() << "playing another user needs the superuser";
    QTemporaryDir shared;
    // World-writable with the sticky bit, the usual mode of /tmp: anyone may create files, but
    // only their owners may remove them.
    ASSERT_EQ(chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    QTemporaryDir cache;
    ScopedEnvironment environment;
    // Without a runtime folder the key file goes to the cache folder, which the last check of this
    // test looks into.
    environment.unset("XDG_RUNTIME_DIR");
    environment.set("TMPDIR", shared.path().toUtf8());
    environment.set("XDG_CACHE_HOME", cache.path().toUtf8());
    const QString key = uniqueKey();
    const QByteArray oldName = QFile::encodeName(shared.filePath("ambrel-ipc-" + key));
    ASSERT_TRUE(AnotherUser::run([&] {
        // The file must exist before the keys are squatted, since ftok derives a key from an
        // existing file.
        const int file = open(oldName.constData(), O_CREAT | O_RDONLY, 0644);
        return file >= 0 && close(file) == 0;
    }));
    const SquattedKeys squatted(oldName, SingleApplicationInstanceController::SEGMENT_SIZE);
    ASSERT_TRUE(squatted.made());

    {
        LogCapture log;
        SingleApplicationInstanceController master(key, nullptr);
        ASSERT_TRUE(master.isMasterInstance());
        // Becoming master is not enough, since the log must not mention the guard either.
        EXPECT_FALSE(log.messages().join('\n').contains("single-instance guard")) << log.messages().join('\n').toStdString();
        QStringList received;
        QObject::connect(&master, &SingleApplicationInstanceController::messageAvailable, [&](const QStringList& m) { received += m; });
        EXPECT_EQ(sendFromSecondProcess(key, { "url halvorn://ambrel/hva/auth?code=S3CRET" }), QStringList { "sent" });
        EXPECT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
        EXPECT_EQ(received, QStringList { "url halvorn://ambrel/hva/auth?code=S3CRET" });
    }
    // Checked after a complete hand-over, so a text that strayed into the squatted objects would
    // be noticed.
    EXPECT_TRUE(squatted.untouched());
    // The squatter's file is theirs, and was left alone.
    EXPECT_TRUE(QFile::exists(QFile::decodeName(oldName)));
    // The master's scope has ended, and its key file went with it.
    EXPECT_EQ(QDir(cache.path()).entryList(QDir::Files), QStringList());
}

TEST(SingleApplicationInstanceController, DestroyingTheMasterEndsItsWaitingThread)
{
    // The inner scope runs the master's destructor before the next controller asks for the same
    // key.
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
        // Declared before the master, so threads are refused while it is constructed and, as
        // locals are destroyed in reverse order, still while it is destroyed.
        RefusedThreads refusal;
        SingleApplicationInstanceController master(key, nullptr);
        EXPECT_TRUE(master.isMasterInstance());
        EXPECT_EQ(log.countStartingWith(QStringLiteral("No thread to wait for later starts")), 1);
    }
    // Threads are available again here, and becoming master shows that the one without a waiting
    // thread released the channel too.
    SingleApplicationInstanceController next(key, nullptr);
    EXPECT_TRUE(next.isMasterInstance());
}
