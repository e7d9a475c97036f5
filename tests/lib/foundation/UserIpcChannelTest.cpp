#include "foundation/UserIpcChannel.h"

#include "LogCapture.h"
#include "foundation/SingleApplicationInstanceController.h"
#include "foundation/UserIpcKeyFile.h"
#include "support/AnotherUser.h"
#include "support/ExhaustedIpc.h"
#include "support/ScopedEnvironment.h"
#include "support/SquattedKeys.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int SIZE = 64;

bool segmentExists(int segment)
{
    shmid_ds info {};
    return segment >= 0 && shmctl(segment, IPC_STAT, &info) == 0;
}

bool semaphoresExist(int semaphores) { return semaphores >= 0 && semctl(semaphores, 0, GETVAL) >= 0; }

QByteArray keyFileOf(const QString& key) { return QFile::encodeName(UserIpcChannel::keyFilePath(key)); }

// Makes the key file; true when it is there.
bool makeKeyFile(const QString& key)
{
    const int file = ::open(keyFileOf(key).constData(), O_CREAT | O_RDONLY | O_CLOEXEC, 0600);
    if (file >= 0)
        ::close(file);
    return file >= 0;
}

void writeKeyFile(const QString& key, const QByteArray& text)
{
    QFile file(QFile::decodeName(keyFileOf(key)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// A segment and a semaphore set of another user (or, with the key IPC_PRIVATE
// and `own`, of this one) holding a pattern, so that a touch shows.
class ForeignObjects {
public:
    ForeignObjects(key_t segmentKey, key_t semaphoresKey, int mode, bool own)
    {
        const auto make = [this, segmentKey, semaphoresKey, mode] {
            m_segment = shmget(segmentKey, SIZE, IPC_CREAT | IPC_EXCL | mode);
            void* address = m_segment >= 0 ? shmat(m_segment, nullptr, 0) : reinterpret_cast<void*>(-1);
            if (address == reinterpret_cast<void*>(-1))
                return false;
            memset(address, 'x', SIZE);
            shmdt(address);
            m_semaphores = semget(semaphoresKey, 2, IPC_CREAT | IPC_EXCL | mode);
            unsigned short values[2] = { 1, 7 };
            return m_semaphores >= 0 && semctl(m_semaphores, 0, SETALL, values) == 0;
        };
        // The child's ids come back through a pipe.
        if (own) {
            m_made = make();
            return;
        }
        int ids[2] = { -1, -1 };
        if (pipe(ids) != 0)
            return;
        m_made = AnotherUser::run([&] {
            const bool made = make();
            const int values[2] = { m_segment, m_semaphores };
            return made && write(ids[1], values, sizeof values) == sizeof values;
        });
        int values[2] = { -1, -1 };
        if (m_made && read(ids[0], values, sizeof values) == sizeof values) {
            m_segment = values[0];
            m_semaphores = values[1];
        }
        ::close(ids[0]);
        ::close(ids[1]);
    }

    ~ForeignObjects()
    {
        if (m_segment >= 0)
            shmctl(m_segment, IPC_RMID, nullptr);
        if (m_semaphores >= 0)
            semctl(m_semaphores, 0, IPC_RMID);
    }

    ForeignObjects(const ForeignObjects&) = delete;
    ForeignObjects& operator=(const ForeignObjects&) = delete;

    bool made() const { return m_made && m_segment >= 0 && m_semaphores >= 0; }
    int segment() const { return m_segment; }
    int semaphores() const { return m_semaphores; }

    // A record that names these objects exactly as they are, claimed creator
    // and creation times included: only whose they are tells them apart.
    QByteArray exactRecord() const
    {
        shmid_ds segmentInfo {};
        semid_ds semaphoresInfo {};
        shmctl(m_segment, IPC_STAT, &segmentInfo);
        semctl(m_semaphores, 0, IPC_STAT, &semaphoresInfo);
        return QStringLiteral("private %1 %2 %3 %4 %5\n")
            .arg(m_segment)
            .arg(m_semaphores)
            .arg(segmentInfo.shm_cpid)
            .arg(segmentInfo.shm_ctime)
            .arg(semaphoresInfo.sem_ctime)
            .toLatin1();
    }

    bool intact() const
    {
        void* address = shmat(m_segment, nullptr, SHM_RDONLY);
        if (address == reinterpret_cast<void*>(-1))
            return false;
        const bool same = QByteArray(static_cast<const char*>(address), SIZE) == QByteArray(SIZE, 'x');
        shmdt(address);
        return same && semctl(m_semaphores, 0, GETVAL) == 1 && semctl(m_semaphores, 1, GETVAL) == 7;
    }

private:
    bool m_made = false;
    int m_segment = -1;
    int m_semaphores = -1;
};

class UserIpcChannelTest : public ::testing::Test {
protected:
    void SetUp() override { environment.set("XDG_RUNTIME_DIR", runtime.path().toUtf8()); }

    // A first and a later channel of the key pass a text and a wake-up.
    static void expectWorkingChannel(const QString& key)
    {
        UserIpcChannel first(key, SIZE);
        ASSERT_EQ(first.role(), UserIpcChannel::Role::FIRST) << first.problem().toStdString();
        UserIpcChannel later(key, SIZE);
        ASSERT_EQ(later.role(), UserIpcChannel::Role::LATER) << later.problem().toStdString();
        later.data()[0] = 'z';
        EXPECT_TRUE(later.wake());
        EXPECT_TRUE(first.waitForWake());
        EXPECT_EQ(first.data()[0], 'z');
    }

    QTemporaryDir runtime;
    ScopedEnvironment environment;
};

} // namespace

// Keys anyone can compute from the key file (ftok of its name, as channels
// were once named) are taken by another user first: the channel has no key,
// so nothing of theirs is in its way, touched or given up to.
TEST_F(UserIpcChannelTest, AnotherUsersObjectsUnderEveryKeyOfTheKeyFileChangeNothing)
{
    if (!AnotherUser::canPlay())
        GTEST_SKIP() << "playing another user needs the superuser";
    const QString key = QStringLiteral("squatted");
    ASSERT_TRUE(makeKeyFile(key));
    // The other user reaches the key file's name, as in a shared folder.
    ASSERT_EQ(chmod(QFile::encodeName(runtime.path()).constData(), 0711), 0);
    const SquattedKeys squatted(keyFileOf(key), SIZE);
    ASSERT_TRUE(squatted.made());
    expectWorkingChannel(key);
    EXPECT_FALSE(QFile::exists(QFile::decodeName(keyFileOf(key))));
    EXPECT_TRUE(squatted.untouched());
}

// The record's ids may name objects that are not the channel's: another
// user's, handed out again by the system, or the user's own of another
// program. Those are neither joined nor removed; a new channel is made.
TEST_F(UserIpcChannelTest, ObjectsTheRecordNamesThatAreNotTheChannelsAreLeftAlone)
{
    const struct {
        const char* objects;
        bool own; // else another user's
        int mode;
        bool exactRecord; // the record names their creator and times too
    } cases[] = {
        { "another user's, open to all", false, 0666, true },
        { "another user's, private", false, 0600, true },
        { "the user's own, made at another time by another process", true, 0600, false },
        { "the user's own, open to others", true, 0666, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.objects);
        if (!c.own && !AnotherUser::canPlay())
            continue;
        const QString key = QStringLiteral("recorded");
        const ForeignObjects others(IPC_PRIVATE, IPC_PRIVATE, c.mode, c.own);
        ASSERT_TRUE(others.made());
        // Attached, so that they look like a running channel.
        void* attached = shmat(others.segment(), nullptr, SHM_RDONLY);
        ASSERT_NE(attached, reinterpret_cast<void*>(-1));
        writeKeyFile(key,
            c.exactRecord ? others.exactRecord()
                          : QStringLiteral("private %1 %2 1 2 3\n").arg(others.segment()).arg(others.semaphores()).toLatin1());
        {
            UserIpcChannel channel(key, SIZE);
            ASSERT_EQ(channel.role(), UserIpcChannel::Role::FIRST) << channel.problem().toStdString();
            const std::optional<UserIpcKeyFile::Record> own = UserIpcKeyFile::readRecord(UserIpcChannel::keyFilePath(key));
            ASSERT_TRUE(own);
            EXPECT_NE(own->segment, others.segment());
            EXPECT_NE(own->semaphores, others.semaphores());
        }
        shmdt(attached);
        EXPECT_TRUE(others.intact());
        EXPECT_FALSE(QFile::exists(UserIpcChannel::keyFilePath(key)));
    }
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

// The key file goes where only the user can place or swap it: a runtime
// folder that others control is passed over for the user's cache folder, and
// a shared temporary folder is never used, whatever was planted there.
TEST(UserIpcChannelKeyFile, IsKeptInAFolderOnlyTheUserCanChange)
{
    QTemporaryDir base;
    const QString runtime = base.filePath(QStringLiteral("runtime"));
    const QString cache = base.filePath(QStringLiteral("cache"));
    const QString shared = base.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString host = QSysInfo::machineHostName();
    const QString inCache = cache + QStringLiteral("/ambrel-ipc-k") + (host.isEmpty() ? QString() : QLatin1Char('-') + host);
    const struct {
        const char* runtimeFolder;
        const char* runtimeSet; // "" for unset
        int runtimeMode;
        bool runtimeOfAnotherUser;
        QString expected;
    } cases[] = {
        { "the user's own", "runtime", 0700, false, runtime + QStringLiteral("/ambrel-ipc-k") },
        { "missing", "runtime/missing", 0700, false, inCache },
        { "writable by others", "runtime", 0777, false, inCache },
        { "of another user", "runtime", 0700, true, inCache },
        { "not set", "", 0700, false, inCache },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runtimeFolder);
        if (c.runtimeOfAnotherUser && !AnotherUser::canPlay())
            continue;
        ASSERT_TRUE(QDir().mkpath(runtime));
        ASSERT_EQ(chmod(QFile::encodeName(runtime).constData(), static_cast<mode_t>(c.runtimeMode)), 0);
        ASSERT_EQ(
            chown(QFile::encodeName(runtime).constData(), c.runtimeOfAnotherUser ? AnotherUser::ID : geteuid(), static_cast<gid_t>(-1)), 0);
        ScopedEnvironment environment;
        if (*c.runtimeSet)
            environment.set("XDG_RUNTIME_DIR", QFile::encodeName(base.filePath(QString::fromLatin1(c.runtimeSet))));
        else
            environment.unset("XDG_RUNTIME_DIR");
        environment.set("XDG_CACHE_HOME", QFile::encodeName(cache));
        environment.set("TMPDIR", QFile::encodeName(shared));
        // A link where an older build looked without a runtime folder.
        const QString planted = shared + QStringLiteral("/ambrel-ipc-k");
        QFile::remove(planted);
        ASSERT_TRUE(QFile::link(base.filePath(QStringLiteral("target")), planted));
        ASSERT_EQ(UserIpcChannel::keyFilePath(QStringLiteral("k")), c.expected);
        {
            UserIpcChannel channel(QStringLiteral("k"), SIZE);
            EXPECT_EQ(channel.role(), UserIpcChannel::Role::FIRST) << channel.problem().toStdString();
            EXPECT_TRUE(QFileInfo::exists(c.expected));
            EXPECT_EQ(QFileInfo(c.expected).ownerId(), geteuid());
        }
        EXPECT_FALSE(QFileInfo::exists(base.filePath(QStringLiteral("target"))));
        EXPECT_EQ(QFileInfo(cache).permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther), 0);
        ASSERT_TRUE(QDir(runtime).removeRecursively());
    }
}

namespace {

constexpr const char* EXHAUSTED_VARIABLE = "AMBREL_TEST_EXHAUSTED_IPC";

QStringList sendFromLaterStart(const QString& key, const QStringList& texts)
{
    QProcess probe;
    probe.start(QStringLiteral(AMBREL_INSTANCE_PROBE), QStringList { key } + texts);
    probe.waitForFinished(60000);
    return QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

// Another user has taken every segment, or every semaphore set, the system
// allows. The first start serves a fifo beside its key file, which only the
// user can open, and later starts hand their texts over through it. A fifo a
// killed first process left is not taken for a running one; a later start
// joins the running first over the fifo even once the system has room
// again; a full fifo refuses a record whole; nothing is left at the end.
TEST(UserIpcChannelFifo, WithEverySystemVObjectTakenLaterStartsReachTheFirstThroughAFifo)
{
    const QByteArray taken = qgetenv(EXHAUSTED_VARIABLE);
    if (taken.isEmpty()) {
        if (!AnotherUser::canPlay())
            GTEST_SKIP() << "another user and a private IPC namespace need the superuser";
        for (const char* kind : { "segments", "semaphores" }) {
            SCOPED_TRACE(kind);
            bool passed = false;
            const QString output = ExhaustedIpc::runTestInPrivateNamespace(EXHAUSTED_VARIABLE, kind, &passed);
            EXPECT_TRUE(passed) << output.toStdString();
        }
        return;
    }
    QTemporaryDir runtime;
    ScopedEnvironment environment;
    environment.set("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const bool segments = taken == "segments";
    ExhaustedIpc exhausted(segments ? ExhaustedIpc::Kind::Segments : ExhaustedIpc::Kind::SemaphoreSets);
    ASSERT_TRUE(exhausted.made());
    const QString why = segments ? "its segment cannot be made: " : "its semaphores cannot be made: ";
    const QString key = QStringLiteral("exhausted");
    const QString keyFile = UserIpcChannel::keyFilePath(key);
    const QString fifo = keyFile + ".fifo";

    {
        LogCapture log;
        SingleApplicationInstanceController master(key, nullptr);
        ASSERT_TRUE(master.isMasterInstance());
        EXPECT_EQ(log.countStartingWith("The single-instance channel cannot use System V IPC (" + why), 1)
            << log.messages().join('\n').toStdString();
        QStringList received;
        QObject::connect(&master, &SingleApplicationInstanceController::messageAvailable, [&](const QStringList& m) { received += m; });
        const QString longest(SingleApplicationInstanceController::MAX_MESSAGE_BYTES, 'z');
        EXPECT_EQ(sendFromLaterStart(key, { "url halvorn://ambrel/hva/auth?code=c", longest, longest + 'z' }),
            QStringList({ "sent", "sent", "refused" }));
        EXPECT_TRUE(waitUntil([&] { return received.size() >= 2; }));
        EXPECT_EQ(received, QStringList({ "url halvorn://ambrel/hva/auth?code=c", longest }));
        struct stat info { };
        ASSERT_EQ(lstat(QFile::encodeName(fifo).constData(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(QFileInfo::exists(fifo));
    EXPECT_FALSE(QFileInfo::exists(keyFile));

    // A killed first process's fifo, which nobody reads.
    EXPECT_EQ(sendFromLaterStart(key, { "--vanish" }), QStringList { "master" });
    {
        UserIpcChannel first(key, SIZE);
        ASSERT_EQ(first.role(), UserIpcChannel::Role::FIRST) << first.problem().toStdString();
        EXPECT_TRUE(first.usesFifo());
        EXPECT_TRUE(first.problem().startsWith(why)) << first.problem().toStdString();
        exhausted.release();
        UserIpcChannel later(key, SIZE);
        ASSERT_EQ(later.role(), UserIpcChannel::Role::LATER) << later.problem().toStdString();
        EXPECT_TRUE(later.usesFifo());
        // Until the first reads, the fifo takes what it has room for, and
        // refuses the rest whole.
        const QByteArray record(10000, 'r');
        int posted = 0;
        while (posted < 10 && later.post(record))
            ++posted;
        EXPECT_GE(posted, 4);
        EXPECT_LT(posted, 7);
        QList<QByteArray> read;
        while (read.size() < posted && first.waitForWake())
            read += first.take();
        EXPECT_EQ(read, QVector<QByteArray>(posted, record).toList());
        EXPECT_TRUE(later.post("after"));
        ASSERT_TRUE(first.waitForWake());
        EXPECT_EQ(first.take(), QList<QByteArray> { "after" });
    }
    EXPECT_FALSE(QFileInfo::exists(fifo));
    EXPECT_FALSE(QFileInfo::exists(keyFile));
}
