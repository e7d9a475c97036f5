#include "foundation/UserIpcChannel.h"

#include "foundation/UserIpcKeyFile.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int SIZE = 64;

bool segmentExists(int segment)
{
    shmid_ds info {};
    return segment >= 0 && shmctl(segment, IPC_STAT, &info) == 0;
}

bool semaphoresExist(int semaphores) { return semaphores >= 0 && semctl(semaphores, 0, GETVAL) >= 0; }

QByteArray keyFileOf(const QString& key) { return QFile::encodeName(UserIpcChannel::keyFilePath(key)); }

// Makes the key file; returns its inode, or 0.
ino_t makeKeyFile(const QString& key)
{
    const int file = ::open(keyFileOf(key).constData(), O_CREAT | O_RDONLY | O_CLOEXEC, 0600);
    struct stat info { };
    const bool made = file >= 0 && fstat(file, &info) == 0;
    if (file >= 0)
        ::close(file);
    return made ? info.st_ino : 0;
}

// Objects of the user's own under a channel's keys that its key file does not
// record, as another key file's channel leaves them: a pattern in the segment
// and set values in the semaphores show whether anyone touched them.
class StrangerObjects {
public:
    StrangerObjects(key_t segmentKey, key_t semaphoresKey, bool attached)
    {
        if (segmentKey != -1) {
            m_segment = shmget(segmentKey, SIZE, IPC_CREAT | IPC_EXCL | 0600);
            void* address = m_segment >= 0 ? shmat(m_segment, nullptr, 0) : reinterpret_cast<void*>(-1);
            if (address != reinterpret_cast<void*>(-1)) {
                memset(address, 'x', SIZE);
                if (attached)
                    m_attached = address;
                else
                    shmdt(address);
            }
        }
        if (semaphoresKey != -1) {
            m_semaphores = semget(semaphoresKey, 2, IPC_CREAT | IPC_EXCL | 0600);
            unsigned short values[2] = { 1, 7 };
            if (m_semaphores >= 0)
                semctl(m_semaphores, 0, SETALL, values);
        }
    }

    ~StrangerObjects()
    {
        if (m_attached != nullptr)
            shmdt(m_attached);
        if (m_segment >= 0)
            shmctl(m_segment, IPC_RMID, nullptr);
        if (m_semaphores >= 0)
            semctl(m_semaphores, 0, IPC_RMID);
    }

    StrangerObjects(const StrangerObjects&) = delete;
    StrangerObjects& operator=(const StrangerObjects&) = delete;

    int segment() const { return m_segment; }

    bool made(bool segment, bool semaphores) const { return (m_segment >= 0) == segment && (m_semaphores >= 0) == semaphores; }

    bool intact() const
    {
        if (m_segment >= 0) {
            void* address = shmat(m_segment, nullptr, SHM_RDONLY);
            if (address == reinterpret_cast<void*>(-1))
                return false;
            const bool same = QByteArray(static_cast<const char*>(address), SIZE) == QByteArray(SIZE, 'x');
            shmdt(address);
            if (!same)
                return false;
        }
        return m_semaphores < 0 || (semctl(m_semaphores, 0, GETVAL) == 1 && semctl(m_semaphores, 1, GETVAL) == 7);
    }

private:
    int m_segment = -1;
    int m_semaphores = -1;
    void* m_attached = nullptr;
};

class UserIpcChannelTest : public ::testing::Test {
protected:
    void SetUp() override { environment.set("XDG_RUNTIME_DIR", runtime.path().toUtf8()); }

    QTemporaryDir runtime;
    ScopedEnvironment environment;
};

// Two key files of one folder whose ftok keys are the same: ftok keeps only
// the low 16 bits of the inode, so among 65537 files two share them.
class CollidingKeyFiles : public UserIpcChannelTest {
protected:
    void SetUp() override
    {
        UserIpcChannelTest::SetUp();
        QHash<int, QString> keyOfLowBits;
        for (int i = 0; i <= 65536 && second.isEmpty(); ++i) {
            const QString key = QString::number(i);
            const ino_t inode = makeKeyFile(key);
            ASSERT_NE(inode, 0u);
            const int lowBits = static_cast<int>(inode & 0xffff);
            if (keyOfLowBits.contains(lowBits)) {
                first = keyOfLowBits.value(lowBits);
                second = key;
            } else {
                keyOfLowBits.insert(lowBits, key);
            }
        }
        ASSERT_FALSE(second.isEmpty());
        for (const QString& key : qAsConst(keyOfLowBits)) {
            if (key != first)
                ::unlink(keyFileOf(key).constData());
        }
        ASSERT_EQ(ftok(keyFileOf(first).constData(), UserIpcChannel::SEGMENT_ID),
            ftok(keyFileOf(second).constData(), UserIpcChannel::SEGMENT_ID));
    }

    QString first;
    QString second;
};

} // namespace

TEST_F(CollidingKeyFiles, EachKeyFileGetsAChannelOfItsOwnAndReachesOnlyThat)
{
    auto channelA = std::make_unique<UserIpcChannel>(first, SIZE);
    ASSERT_EQ(channelA->role(), UserIpcChannel::Role::FIRST) << channelA->problem().toStdString();
    auto channelB = std::make_unique<UserIpcChannel>(second, SIZE);
    ASSERT_EQ(channelB->role(), UserIpcChannel::Role::FIRST) << channelB->problem().toStdString();
    const std::optional<UserIpcKeyFile::Record> a = UserIpcKeyFile::readRecord(UserIpcChannel::keyFilePath(first));
    const std::optional<UserIpcKeyFile::Record> b = UserIpcKeyFile::readRecord(UserIpcChannel::keyFilePath(second));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->segment, b->segment);
    EXPECT_NE(a->semaphores, b->semaphores);
    {
        UserIpcChannel laterA(first, SIZE);
        UserIpcChannel laterB(second, SIZE);
        ASSERT_EQ(laterA.role(), UserIpcChannel::Role::LATER);
        ASSERT_EQ(laterB.role(), UserIpcChannel::Role::LATER);
        laterB.data()[0] = 'b';
        EXPECT_TRUE(laterB.wake());
        EXPECT_EQ(channelB->data()[0], 'b');
        EXPECT_EQ(channelA->data()[0], 0);
        EXPECT_EQ(semctl(b->semaphores, 1, GETVAL), 1);
        EXPECT_EQ(semctl(a->semaphores, 1, GETVAL), 0);
    }

    // The first keys are free again, yet the second key file still names its
    // channel under the next ones.
    channelA.reset();
    EXPECT_FALSE(segmentExists(a->segment));
    EXPECT_FALSE(semaphoresExist(a->semaphores));
    EXPECT_FALSE(QFile::exists(UserIpcChannel::keyFilePath(first)));
    EXPECT_EQ(UserIpcChannel(second, SIZE).role(), UserIpcChannel::Role::LATER);
    EXPECT_TRUE(segmentExists(b->segment));
    EXPECT_TRUE(semaphoresExist(b->semaphores));

    channelB.reset();
    EXPECT_FALSE(segmentExists(b->segment));
    EXPECT_FALSE(semaphoresExist(b->semaphores));
    EXPECT_FALSE(QFile::exists(UserIpcChannel::keyFilePath(second)));
}

TEST_F(UserIpcChannelTest, ObjectsUnderItsKeysThatItsKeyFileDoesNotRecordAreLeftAlone)
{
    const struct {
        const char* stranger;
        bool segment;
        bool attached;
        bool semaphores;
    } cases[] = {
        { "a running channel", true, true, true },
        { "a channel being made: its segment alone", true, false, false },
        { "a channel being made: its semaphores alone", false, false, true },
        { "a channel whose process was killed", true, false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stranger);
        const QString key = QStringLiteral("stranger");
        ASSERT_NE(makeKeyFile(key), 0u);
        const QByteArray keyFile = keyFileOf(key);
        const StrangerObjects stranger(c.segment ? ftok(keyFile.constData(), UserIpcChannel::SEGMENT_ID) : -1,
            c.semaphores ? ftok(keyFile.constData(), UserIpcChannel::SEMAPHORES_ID) : -1, c.attached);
        ASSERT_TRUE(stranger.made(c.segment, c.semaphores));
        std::optional<UserIpcKeyFile::Record> own;
        {
            UserIpcChannel channel(key, SIZE);
            ASSERT_EQ(channel.role(), UserIpcChannel::Role::FIRST) << channel.problem().toStdString();
            own = UserIpcKeyFile::readRecord(UserIpcChannel::keyFilePath(key));
            ASSERT_TRUE(own);
            EXPECT_NE(own->segment, stranger.segment());
            EXPECT_TRUE(UserIpcChannel(key, SIZE).role() == UserIpcChannel::Role::LATER);
        }
        EXPECT_TRUE(stranger.intact());
        EXPECT_FALSE(segmentExists(own->segment));
        EXPECT_FALSE(semaphoresExist(own->semaphores));
        EXPECT_FALSE(QFile::exists(QFile::decodeName(keyFile)));
    }
}

TEST_F(UserIpcChannelTest, WithAllItsKeysHeldByOthersItIsUnusableAndLeavesNoKeyFile)
{
    const QString key = QStringLiteral("crowded");
    ASSERT_NE(makeKeyFile(key), 0u);
    const QByteArray keyFile = keyFileOf(key);
    std::vector<std::unique_ptr<StrangerObjects>> strangers;
    for (int i = 0; i < UserIpcChannel::KEY_TRIES; ++i) {
        strangers.push_back(std::make_unique<StrangerObjects>(ftok(keyFile.constData(), UserIpcChannel::SEGMENT_ID + i), -1, false));
        ASSERT_TRUE(strangers.back()->made(true, false));
    }
    {
        UserIpcChannel channel(key, SIZE);
        EXPECT_EQ(channel.role(), UserIpcChannel::Role::UNUSABLE);
        EXPECT_EQ(channel.problem(), "all its keys are held by channels of other key files");
    }
    EXPECT_FALSE(QFile::exists(QFile::decodeName(keyFile)));
    for (const auto& stranger : strangers)
        EXPECT_TRUE(stranger->intact());
}

// A first process that was killed leaves its channel; the next start removes
// it and makes a new one, rather than joining a channel nobody reads.
TEST_F(UserIpcChannelTest, TheChannelOfAKilledFirstProcessIsReplaced)
{
    const QString key = QStringLiteral("killed");
    QProcess probe;
    probe.start(QStringLiteral(AMBREL_INSTANCE_PROBE), { key, QStringLiteral("--vanish") });
    ASSERT_TRUE(probe.waitForFinished(60000));
    ASSERT_EQ(probe.readAllStandardOutput(), "master\n");
    const std::optional<UserIpcKeyFile::Record> left = UserIpcKeyFile::readRecord(UserIpcChannel::keyFilePath(key));
    ASSERT_TRUE(left);
    ASSERT_TRUE(segmentExists(left->segment));

    std::optional<UserIpcKeyFile::Record> own;
    {
        UserIpcChannel channel(key, SIZE);
        EXPECT_EQ(channel.role(), UserIpcChannel::Role::FIRST) << channel.problem().toStdString();
        EXPECT_FALSE(segmentExists(left->segment));
        EXPECT_FALSE(semaphoresExist(left->semaphores));
        own = UserIpcKeyFile::readRecord(UserIpcChannel::keyFilePath(key));
        ASSERT_TRUE(own);
    }
    EXPECT_FALSE(segmentExists(own->segment));
    EXPECT_FALSE(QFile::exists(UserIpcChannel::keyFilePath(key)));
}
