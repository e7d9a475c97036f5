#include "ProcessTree.h"
#include "ProgramRun.h"
#include "SingleInstance.h"
#include "support/AnotherUser.h"
#include "support/ExhaustedIpc.h"
#include "support/PrivateDesktop.h"
#include "support/SquattedKeys.h"

#include "foundation/Build.h"
#include "foundation/PublisherServices.h"
#include "foundation/UserIpcKeyFile.h"
#include "support/LocalPublisher.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <csignal>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The program is past its start-up and runs its event loop.
const QString RUNNING = QStringLiteral("Library load paths: ");

// Positions of the lines in the log, -1 for a missing one.
QList<int> linePositions(const QString& log, const QStringList& lines)
{
    QList<int> positions;
    for (const QString& line : lines)
        positions << log.indexOf(line);
    return positions;
}

unsigned modeOf(const QString& path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777u : 010000u;
}

// A value of the root node of the Java preferences below home, or "".
QString rootPreference(const QString& home, const QString& key)
{
    QFile file(home + QStringLiteral("/.java/.userPrefs/halvorn/prefs.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QXmlStreamReader xml(&file);
    // Attributes in any order, as the store's writers differ.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("entry")
            && xml.attributes().value(QLatin1String("key")) == key)
            return xml.attributes().value(QLatin1String("value")).toString();
    }
    return QString();
}

} // namespace

TEST(ProgramStart, TheLogBeginsWithTheBannerAndMasksSecretsOfTheEnvironment)
{
    QTemporaryDir home;
    ProgramRun program(home.path());
    const struct {
        const char* name;
        const char* value;
    } variables[] = {
        { "DEMO_API_TOKEN", "tok-4711-secret" },
        { "http_proxy", "http://u:pw-4711-secret@h" },
        { "GH_PAT", "ghp-4711-secret" },
        { "SESSION_COOKIE", "cookie-4711-secret" },
        { "WEBHOOK_URL", "https://hooks.example/in?sig=sig-4711-secret" },
        { "SENTRY_DSN", "https://dsn-4711-secret@o1.ingest.example/2" },
    };
    for (const auto& variable : variables)
        program.environment().insert(QString::fromLatin1(variable.name), QString::fromLatin1(variable.value));
    program.environment().insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // Addresses whose queries hold a blank, a quote or a line break.
    program.start({ QStringLiteral("halvorn://ambrel/hva/auth?code=one-time-4711"),
        QStringLiteral("halvorn://demo-lite/open?code=x token=blank-4711-secret"),
        QStringLiteral("halvorn://demo-lite/open?code=\"quote-4711-secret&token=quote2-4711-secret"),
        QStringLiteral("halvorn://demo-lite/open?code=x\nFAKE 1.16.6319 INFO line-4711-secret") });
    ASSERT_TRUE(program.waitForLog(RUNNING));
    const QString log = program.log();

    const QStringList banner { "=============================================", "Starting application. Version", "OS kernel",
        "glibc version", "Qt Framework version \"" QT_VERSION_STR "\"", "Process environment variables:", "  DEMO_API_TOKEN=***",
        "commandline:", "User-Agent:", "Support SSL:", "SSL Build Version String:", "uniqueApplicationKey =",
        "Configuring SSL library for accepting TLS 1.2 or later only", "Bundled OpenSSL version", "Bundled OpenSSL default ca dir",
        "Application Dir", RUNNING };
    const QList<int> positions = linePositions(log, banner);
    for (int i = 0; i < banner.size(); ++i) {
        EXPECT_GE(positions[i], 0) << banner[i].toStdString();
        if (i > 0) {
            EXPECT_GT(positions[i], positions[i - 1]) << banner[i].toStdString();
        }
    }
    EXPECT_TRUE(log.section(QLatin1Char('\n'), 0, 0).endsWith(QLatin1String("=============================================")))
        << log.left(200).toStdString();
    EXPECT_FALSE(log.contains(QLatin1String("4711-secret")));
    for (const auto& variable : variables)
        EXPECT_TRUE(log.contains(QStringLiteral("  %1=***\n").arg(QLatin1String(variable.name)))) << variable.name;
    EXPECT_TRUE(log.contains(QLatin1String("  LANG=C.UTF-8\n")));
    EXPECT_FALSE(log.contains(QLatin1String("one-time-4711")));
    EXPECT_TRUE(log.contains(QLatin1String("halvorn://ambrel/hva/auth?code=")));
    // Every line is a record of the program's: none was started by a line
    // break of outside text.
    const QRegularExpression record(
        QStringLiteral("^1\\.16\\.6319 \\d+ \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} (DEBUG|INFO |WARN |ERROR|FATAL) "));
    for (const QString& line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_TRUE(record.match(line).hasMatch()) << line.toStdString();
    EXPECT_FALSE(log.contains(QLatin1String("SNAPSHOT")));
}

// The remote feeds wait for the page's first answer, so that their fetch
// does not take the processor from the engine's start; they still arrive,
// and the page's list follows them.
TEST(ProgramStart, TheRemoteFeedsAreFetchedOnceThePageHasItsFirstAnswer)
{
    LocalPublisher publisher;
    ASSERT_TRUE(publisher.start(QStringLiteral(AMBREL_BINARY_DIR "/feed-keys"))) << publisher.errorText().toStdString();
    QTemporaryDir home;
    ProgramRun program(home.path());
    program.useServicesAt(publisher.url(QString()).toString());
    program.start();
    const QString answered = QStringLiteral("The page's first request is answered");
    const QString fetched = QStringLiteral("Parsed feed from ") + publisher.url(QString()).toString();
    ASSERT_TRUE(program.waitForLog(answered, 120000)) << program.diagnostics().toStdString();
    ASSERT_TRUE(program.waitForLog(fetched, 60000)) << program.diagnostics().toStdString();
    const QString log = program.log();
    const int firstFeedRequest = log.indexOf(QRegularExpression(QStringLiteral("Started request \\S*/feeds/v1/")));
    EXPECT_LT(log.indexOf(answered), firstFeedRequest) << log.right(6000).toStdString();
    EXPECT_TRUE(program.waitForLog(QStringLiteral("The page is sent what changed of the tool list"))) << log.right(3000).toStdString();
}

TEST(ProgramStart, OnlyTheSnapshotBannerSaysSnapshot)
{
    QTemporaryDir home;
    ProgramRun program(home.path(), QStringLiteral(AMBREL_SNAPSHOT_PROGRAM));
    program.start();
    ASSERT_TRUE(program.waitForLog(RUNNING));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Starting application. Version \"[^\"]+\" built on \"[^\"]+\" SNAPSHOT"))
                    .match(program.log())
                    .hasMatch());
}

TEST(ProgramStart, ASecondStartHandsItsArgumentsToTheFirstAndEndsAtOnce)
{
    LocalPublisher accountServer;
    ASSERT_TRUE(accountServer.start()) << accountServer.errorText().toStdString();
    const QString server = accountServer.url(QString()).toString();
    QTemporaryDir home;
    ProgramRun first(home.path());
    first.environment().insert(QString::fromLatin1(PublisherServices::ACCOUNT_SERVER_VARIABLE), server);
    first.environment().insert(QString::fromLatin1(PublisherServices::ACCOUNT_CONFIG_SERVER_VARIABLE), server);
    first.start();
    ASSERT_TRUE(first.waitForLog(RUNNING));
    // The account's sign-in client is set up right after this line, well
    // before a second process has started.
    ASSERT_TRUE(first.waitForLog(QStringLiteral("Using \"%1\" for Halvorn Account OAuth").arg(server)));

    const struct {
        QStringList arguments;
        const char* firstLogs;
    } cases[] = {
        { { "--minimize" }, "Received command line option from second instance: \"--minimize\"" },
        { { "halvorn://ambrel/internal/enable" }, "Internal mode enabled" },
        // A tool URL reaches tool activation with its text unchanged; no tool lists the host.
        { { "halvorn://Demo-IDE.test/open?file=a%20b#x" },
            "Failed to select application to activate halvorn://demo-ide.test/open?file=***#*** No installed application found for host "
            "'demo-ide'" },
        { { "halvorn://ambrel/driftel?url=https%3A%2F%2F127.0.0.1%3A1%2Fone" }, "Processing driftel from url https://127.0.0.1:1/one" },
        // A sign-in redirect reaches the account, which knows no sign-in of that state.
        { { "halvorn://ambrel/hva/auth?code=c&state=0c6a1e44-93f2-4f5e-9b2a-6f7d1c3e8a90" }, "Incorrect OAuth2 state provided" },
        // An address longer than the channel takes is not lost without a word.
        { { "halvorn://ambrel/internal/enable?x=" + QString(20000, 'a') },
            "An address of 20035 bytes was not opened: the running Halvorn Ambrel takes addresses of up to 10222 bytes from a later "
            "start." },
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstLogs);
        // A second start only hands over: the log folder it names is not made,
        // nor is the default one, and it writes no log.
        const QString ownLogs = home.filePath(QStringLiteral("NEW-%1").arg(round++));
        ProgramRun second(home.path());
        second.startBare(QStringList { "--log-path=" + ownLogs } + c.arguments);
        ASSERT_TRUE(second.waitForExit());
        EXPECT_FALSE(second.crashed());
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_TRUE(first.waitForLog(QString::fromLatin1(c.firstLogs))) << c.firstLogs;
        EXPECT_FALSE(QFileInfo::exists(ownLogs));
        EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral(".local/share/Halvorn/Ambrel/logs"))));
        if (c.arguments.first().size() > 20000) {
            EXPECT_TRUE(second.standardError().contains(QString::fromLatin1(c.firstLogs))) << second.standardError().toStdString();
        }
    }
}

TEST(ProgramStart, NoSecretOfToolUrlsOrSignInRedirectsReachesTheLogsWhichOnlyTheOwnerReads)
{
    LocalPublisher accountServer;
    ASSERT_TRUE(accountServer.start()) << accountServer.errorText().toStdString();
    const QString server = accountServer.url(QString()).toString();
    QTemporaryDir home;
    // An older build left the logs folder and its log open to every local user.
    const QString logs = home.filePath(QStringLiteral(".local/share/Halvorn/Ambrel/logs"));
    ASSERT_TRUE(QDir().mkpath(logs));
    QFile oldLog(logs + QStringLiteral("/log.txt"));
    ASSERT_TRUE(oldLog.open(QIODevice::WriteOnly));
    oldLog.close();
    const QFileDevice::Permissions open
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    ASSERT_TRUE(QFile::setPermissions(oldLog.fileName(), open));
    ASSERT_TRUE(QFile::setPermissions(logs, open | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther));
    const auto logText = [&] {
        QFile file(logs + QStringLiteral("/log.txt"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };

    ProgramRun first(home.path());
    first.environment().insert(QString::fromLatin1(PublisherServices::ACCOUNT_SERVER_VARIABLE), server);
    first.environment().insert(QString::fromLatin1(PublisherServices::ACCOUNT_CONFIG_SERVER_VARIABLE), server);
    first.startBare();
    ASSERT_TRUE(waitUntil([&] { return logText().contains(RUNNING); }, 60000)) << first.diagnostics().toStdString();
    // The single-instance guard's key file is in the runtime folder.
    EXPECT_EQ(QDir(home.filePath(QStringLiteral(".runtime"))).entryList({ QStringLiteral("ambrel-ipc-*") }, QDir::Files).size(), 1);

    const QStringList secrets { "T0KEN-S3CRET", "C0DE-S3CRET", "5TATE-S3CRET", "PA55-S3CRET", "BL4NK-S3CRET", "QU0TE-S3CRET",
        "QU0TE2-S3CRET" };
    // Tool addresses as any program may hand them over: with a blank, a quote
    // or a line break, encoded or not.
    const QStringList toolArguments { "halvorn://user:PA55-S3CRET@demo-ide.test/open?token=T0KEN-S3CRET&file=a",
        "halvorn://demo-ide.test/open?code=x token=BL4NK-S3CRET", "halvorn://demo-ide.test/open?code=\"QU0TE-S3CRET&token=QU0TE2-S3CRET",
        "halvorn://demo-ide.test/a%0AFAKE 1.16.6319 INFO injected", "halvorn://demo-ide.test/b\nFAKE 1.16.6319 INFO injected" };
    const QStringList arguments = toolArguments + QStringList { "halvorn://ambrel/hva/auth?code=C0DE-S3CRET&state=5TATE-S3CRET" };
    QByteArray output;
    for (const QString& argument : arguments) {
        ProgramRun second(home.path());
        second.startBare({ argument });
        ASSERT_TRUE(second.waitForExit());
        output += second.standardOutput() + second.diagnostics().toUtf8();
    }
    EXPECT_TRUE(waitUntil([&] { return logText().contains(QLatin1String("Incorrect OAuth2 state provided")); }));
    EXPECT_TRUE(waitUntil([&] {
        return logText().contains(
            QLatin1String("Failed to select application to activate halvorn://demo-ide.test/open?token=***&file=***"));
    })) << logText().right(3000).toStdString();
    EXPECT_TRUE(waitUntil([&] {
        return logText().count(QLatin1String("Failed to select application to activate")) == toolArguments.size();
    })) << logText().right(3000).toStdString();
    first.stop();
    // Every line is a record of the program's: none was started by a line
    // break of outside text.
    const QRegularExpression record(QStringLiteral("^1\\.16\\.6319 \\d+ \\d{4}-\\d\\d-\\d\\dT\\S+ (DEBUG|INFO |WARN |ERROR|FATAL) "));
    for (const QString& line : logText().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_TRUE(record.match(line).hasMatch()) << line.toStdString();
    output += first.standardOutput() + first.diagnostics().toUtf8();

    QDirIterator files(logs, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList seen;
    while (files.hasNext()) {
        const QString path = files.next();
        seen << QFileInfo(path).fileName();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray content = file.readAll();
        for (const QString& secret : secrets)
            EXPECT_FALSE(content.contains(secret.toUtf8())) << path.toStdString() << " holds " << secret.toStdString();
        EXPECT_EQ(QFile::permissions(path) & 0x0077, 0) << path.toStdString();
    }
    EXPECT_TRUE(seen.contains(QStringLiteral("log.txt"))) << seen.join(' ').toStdString();
    for (const QString& secret : secrets)
        EXPECT_FALSE(output.contains(secret.toUtf8())) << secret.toStdString();
    EXPECT_EQ(QFile::permissions(logs) & 0x0077, 0);
    const QString settings = home.filePath(QStringLiteral(".local/share/Halvorn/Ambrel/.settings.json"));
    ASSERT_TRUE(QFileInfo::exists(settings));
    EXPECT_EQ(QFile::permissions(settings) & 0x0077, 0);
}

// An orderly end (the session's SIGTERM at logout) takes the single-instance
// channel with it: no key file, segment or semaphores of the program remain.
TEST(ProgramStart, AnOrderlyEndLeavesNoSingleInstanceChannel)
{
    PrivateDesktop desktop;
    ASSERT_TRUE(desktop.start(false));
    QTemporaryDir home;
    ProgramRun program(home.path());
    program.environment().insert(QStringLiteral("DISPLAY"), desktop.display());
    program.start();
    ASSERT_TRUE(program.waitForLog(QStringLiteral("qrc://ui/index.js"), 120000)) << program.diagnostics().toStdString();
    const QDir runtime(home.filePath(QStringLiteral(".runtime")));
    const QStringList keyFiles = runtime.entryList({ QStringLiteral("ambrel-ipc-*") }, QDir::Files);
    ASSERT_EQ(keyFiles.size(), 1);
    const QString keyFile = runtime.filePath(keyFiles.first());
    // The objects the key file names: under its keys there may be those of
    // another program's key file, which ftok maps to the same keys.
    const std::optional<UserIpcKeyFile::Record> record = UserIpcKeyFile::readRecord(keyFile);
    ASSERT_TRUE(record) << program.diagnostics().toStdString();
    shmid_ds segmentInfo {};
    ASSERT_EQ(shmctl(record->segment, IPC_STAT, &segmentInfo), 0);
    ASSERT_GE(semctl(record->semaphores, 0, GETVAL), 0);

    // The session's SIGTERM; the leak check at the end of a sanitised build
    // can take longer than stop()'s grace under load.
    ::kill(static_cast<pid_t>(program.pid()), SIGTERM);
    ASSERT_TRUE(program.waitForExit(60000)) << program.diagnostics().toStdString();
    EXPECT_FALSE(program.crashed()) << program.diagnostics().toStdString();
    EXPECT_EQ(program.exitCode(), 0) << program.diagnostics().toStdString();
    EXPECT_FALSE(QFile::exists(keyFile)) << program.diagnostics().toStdString();
    EXPECT_NE(shmctl(record->segment, IPC_STAT, &segmentInfo), 0);
    EXPECT_EQ(semctl(record->semaphores, 0, GETVAL), -1);
}

// A crash early in a windowed start, while the browser engine's helpers
// start: none of them outlives the program, not even one that cannot notice
// the program's end by itself (stopped here, as a helper that had not
// connected yet ran on).
TEST(ProgramStart, ACrashEarlyInAWindowedStartLeavesNoEngineProcess)
{
    QTemporaryDir home;
    ProgramRun program(home.path());
    PrivateDesktop desktop;
    ASSERT_TRUE(desktop.start(false));
    program.environment().insert(QStringLiteral("DISPLAY"), desktop.display());
    QList<qint64> helpers;
    program.start({ QStringLiteral("--window-mode") });
    const auto findHelpers = [&] {
        const QMap<qint64, qint64> started = descendantsOf(program.pid());
        for (auto it = started.constBegin(); it != started.constEnd(); ++it) {
            if (commandLineOf(it.key()).contains("--type=") && !helpers.contains(it.key()))
                helpers.append(it.key());
        }
        return !helpers.isEmpty();
    };
    ASSERT_TRUE(waitUntil(findHelpers, 120000)) << program.diagnostics().toStdString();
    for (const qint64 helper : qAsConst(helpers))
        ::kill(static_cast<pid_t>(helper), SIGSTOP);
    ::kill(static_cast<pid_t>(program.pid()), SIGSEGV);
    ASSERT_TRUE(program.waitForExit(60000)) << program.diagnostics().toStdString();
    EXPECT_TRUE(program.crashed());
    const auto ended = [](qint64 pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
    };
    for (const qint64 helper : qAsConst(helpers)) {
        EXPECT_TRUE(waitUntil([&] { return ended(helper); }, 10000)) << commandLineOf(helper).left(120).toStdString();
        ::kill(static_cast<pid_t>(helper), SIGKILL);
    }
}

// The start tasks that end the program at once end it in order too: in a
// private IPC namespace nothing of the single-instance channel is left after
// them (ipcs lists no segment and no semaphore set), and no key file either.
TEST(ProgramStart, TheStartTasksThatEndTheProgramLeaveNoSingleInstanceChannel)
{
    for (const char* option : { "--integrate-into-system", "--uninstall" }) {
        SCOPED_TRACE(option);
        QTemporaryDir home;
        QTemporaryDir out;
        const QString ipcs = out.filePath(QStringLiteral("ipcs.txt"));
        ProgramRun program(home.path());
        program.wrapIn({ QStringLiteral("unshare"), QStringLiteral("--ipc"), QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("\"$@\"; status=$?; ipcs -m -s > '%1'; exit $status").arg(ipcs), QStringLiteral("sh") });
        program.start({ QString::fromLatin1(option) });
        ASSERT_TRUE(program.waitForExit(120000)) << program.diagnostics().toStdString();
        EXPECT_EQ(program.exitCode(), 0) << program.diagnostics().toStdString();
        EXPECT_TRUE(program.log().contains(QLatin1String("uniqueApplicationKey ="))) << program.diagnostics().toStdString();
        QFile listing(ipcs);
        ASSERT_TRUE(listing.open(QIODevice::ReadOnly)) << program.diagnostics().toStdString();
        const QString listed = QString::fromUtf8(listing.readAll());
        ASSERT_TRUE(listed.contains(QLatin1String("Semaphore Arrays"))) << listed.toStdString();
        // The channel's segment and semaphore set have the key its key file
        // names; a keyless segment already marked for removal is private to
        // the process that made it and goes with its last user: not the channel.
        for (const QString& line : listed.split(QLatin1Char('\n'))) {
            const bool keylessAndRemoved = line.startsWith(QLatin1String("0x00000000 ")) && line.contains(QLatin1String(" dest"));
            EXPECT_FALSE(line.startsWith(QLatin1String("0x")) && !keylessAndRemoved) << line.toStdString();
        }
        EXPECT_EQ(
            QDir(home.filePath(QStringLiteral(".runtime"))).entryList({ QStringLiteral("ambrel-ipc-*") }, QDir::Files), QStringList());
    }
}

// Without a runtime folder, another user has planted a link under the name
// an older build used in the shared temporary folder and squats every System
// V key that name gave: the program still gets a channel of its own, later
// starts hand over to it (a sign-in's return reaches the account), and the
// squatter's objects and files are left as they were.
TEST(ProgramStart, AnotherUsersKeysAndLinkNeitherCatchNorStopTheHandOver)
{
    if (!AnotherUser::canPlay())
        GTEST_SKIP() << "playing another user needs the superuser";
    QTemporaryDir home;
    QTemporaryDir shared;
    ASSERT_EQ(chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    const QByteArray trap = QFile::encodeName(shared.filePath(QStringLiteral("trap")));
    const QByteArray planted = QFile::encodeName(shared.filePath("ambrel-ipc-" + uniqueApplicationKey(home.path())));
    ASSERT_TRUE(AnotherUser::run([&] {
        const int file = open(trap.constData(), O_CREAT | O_RDONLY, 0644);
        return file >= 0 && close(file) == 0 && symlink(trap.constData(), planted.constData()) == 0;
    }));
    const SquattedKeys squatted(planted, 10240);
    ASSERT_TRUE(squatted.made());

    const auto inSharedTemporaryFolder = [&](ProgramRun& run) {
        run.environment().remove(QStringLiteral("XDG_RUNTIME_DIR"));
        run.environment().insert(QStringLiteral("TMPDIR"), shared.path());
    };
    ProgramRun first(home.path());
    inSharedTemporaryFolder(first);
    first.start();
    ASSERT_TRUE(first.waitForLog(RUNNING)) << first.diagnostics().toStdString();
    const struct {
        const char* argument;
        const char* firstLogs;
    } handedOver[] = {
        { "--minimize", "Received command line option from second instance: \"--minimize\"" },
        { "halvorn://ambrel/hva/auth?code=c&state=0c6a1e44-93f2-4f5e-9b2a-6f7d1c3e8a90", "Incorrect OAuth2 state provided" },
    };
    for (const auto& c : handedOver) {
        ProgramRun second(home.path());
        inSharedTemporaryFolder(second);
        second.start({ QString::fromLatin1(c.argument) });
        ASSERT_TRUE(second.waitForExit());
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_TRUE(first.waitForLog(QString::fromLatin1(c.firstLogs))) << first.diagnostics().toStdString();
    }
    EXPECT_FALSE(first.log().contains(QLatin1String("single-instance guard"))) << first.log().toStdString();
    const QDir cache(home.filePath(QStringLiteral(".cache")));
    EXPECT_EQ(cache.entryList({ QStringLiteral("ambrel-ipc-*") }, QDir::Files).size(), 1);

    ::kill(static_cast<pid_t>(first.pid()), SIGTERM);
    ASSERT_TRUE(first.waitForExit(60000)) << first.diagnostics().toStdString();
    EXPECT_EQ(cache.entryList({ QStringLiteral("ambrel-ipc-*") }, QDir::Files), QStringList());
    EXPECT_EQ(QFileInfo(QFile::decodeName(planted)).symLinkTarget(), QFile::decodeName(trap));
    QFile trapFile(QFile::decodeName(trap));
    EXPECT_EQ(trapFile.size(), 0);
    EXPECT_TRUE(squatted.untouched());
}

// Another user has taken every segment, or every semaphore set, the system
// allows (it limits them per namespace, not per user): the first start
// serves its single-instance channel through a fifo of the user's own
// instead, a second start with an address hands it over and exits with 0,
// and the first's orderly end leaves nothing of the channel behind.
TEST(ProgramStart, AnotherUsersTakingEverySegmentOrSemaphoreSetStopsNoHandOver)
{
    constexpr const char* takenVariable = "AMBREL_TEST_EXHAUSTED_IPC";
    const QByteArray taken = qgetenv(takenVariable);
    if (taken.isEmpty()) {
        if (!AnotherUser::canPlay())
            GTEST_SKIP() << "another user and a private IPC namespace need the superuser";
        for (const char* kind : { "segments", "semaphores" }) {
            SCOPED_TRACE(kind);
            bool passed = false;
            const QString output = ExhaustedIpc::runTestInPrivateNamespace(takenVariable, kind, &passed);
            EXPECT_TRUE(passed) << output.right(6000).toStdString();
        }
        return;
    }
    const ExhaustedIpc exhausted(taken == "segments" ? ExhaustedIpc::Kind::Segments : ExhaustedIpc::Kind::SemaphoreSets);
    ASSERT_TRUE(exhausted.made());
    QTemporaryDir home;
    const auto inThisNamespace = [](ProgramRun& run) {
        // The X server, in the machine's namespace, cannot attach this one's segments.
        run.environment().insert(QStringLiteral("QT_X11_NO_MITSHM"), QStringLiteral("1"));
    };
    ProgramRun first(home.path());
    inThisNamespace(first);
    first.start();
    ASSERT_TRUE(first.waitForLog(RUNNING, 120000)) << first.diagnostics().toStdString();
    EXPECT_TRUE(first.log().contains(QLatin1String("later starts reach this instance through a fifo")))
        << first.diagnostics().toStdString();

    ProgramRun second(home.path());
    inThisNamespace(second);
    second.start({ QStringLiteral("halvorn://ambrel/internal/enable") });
    ASSERT_TRUE(second.waitForExit(120000)) << second.diagnostics().toStdString();
    EXPECT_EQ(second.exitCode(), 0) << second.diagnostics().toStdString();
    EXPECT_TRUE(first.waitForLog(QStringLiteral("Internal mode enabled"))) << first.diagnostics().toStdString();

    ::kill(static_cast<pid_t>(first.pid()), SIGTERM);
    ASSERT_TRUE(first.waitForExit(60000)) << first.diagnostics().toStdString();
    EXPECT_EQ(first.exitCode(), 0) << first.diagnostics().toStdString();
    EXPECT_EQ(
        QDir(home.filePath(QStringLiteral(".runtime"))).entryList({ QStringLiteral("ambrel-ipc-*") }, QDir::AllEntries | QDir::System),
        QStringList());
}

TEST(ProgramStart, WaitsForAnEndingProcessAndThenBecomesTheFirstInstance)
{
    QProcess sleeper;
    sleeper.start(QStringLiteral("sleep"), { QStringLiteral("3") });
    ASSERT_TRUE(sleeper.waitForStarted());
    const qint64 pid = sleeper.processId();
    QTemporaryDir home;
    ProgramRun program(home.path());
    program.start({ QStringLiteral("--wait-for-pid"), QString::number(pid) });
    ASSERT_TRUE(program.waitForLog(RUNNING, 60000));
    EXPECT_TRUE(program.log().contains(QStringLiteral("Waiting for pid to exit:  %1").arg(pid)));
    EXPECT_FALSE(program.log().contains(QLatin1String("Error waiting for pid")));
    EXPECT_FALSE(program.log().contains(QLatin1String("This is not master instance")));
    EXPECT_TRUE(waitUntil([&] { return sleeper.state() == QProcess::NotRunning; }));
}

TEST(ProgramStart, GivesUpWaitingAfterTwentySecondsAndLeavesTheProcessAlone)
{
    QProcess sleeper;
    sleeper.start(QStringLiteral("sleep"), { QStringLiteral("120") });
    ASSERT_TRUE(sleeper.waitForStarted());
    QTemporaryDir home;
    ProgramRun program(home.path());
    program.start({ QStringLiteral("--wait-for-pid"), QString::number(sleeper.processId()) });
    ASSERT_TRUE(program.waitForLog(RUNNING, 90000));
    EXPECT_TRUE(program.log().contains(QStringLiteral("Error waiting for pid %1 :").arg(sleeper.processId())));
    EXPECT_EQ(sleeper.state(), QProcess::Running);
    sleeper.kill();
    sleeper.waitForFinished();
}

TEST(ProgramStart, HelpAndVersionAnswerWithoutADisplay)
{
    const struct {
        const char* option;
        QString answer;
    } cases[] = {
        { "--help", QStringLiteral("Halvorn Desktop Applications Launcher") },
        { "-h", QStringLiteral("--minimize") },
        { "--version", Build::ApplicationName + QLatin1Char(' ') + Build::Version },
        { "-v", Build::Version },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        QTemporaryDir home;
        ProgramRun program(home.path());
        program.environment().remove(QStringLiteral("DISPLAY"));
        program.environment().remove(QStringLiteral("WAYLAND_DISPLAY"));
        program.environment().remove(QStringLiteral("QT_QPA_PLATFORM"));
        program.start({ QString::fromLatin1(c.option) });
        ASSERT_TRUE(program.waitForExit(60000)) << program.diagnostics().toStdString();
        EXPECT_FALSE(program.crashed()) << program.diagnostics().toStdString();
        EXPECT_EQ(program.exitCode(), 0) << program.diagnostics().toStdString();
        const QString output = QString::fromUtf8(program.standardOutput());
        EXPECT_TRUE(output.contains(c.answer)) << output.toStdString();
        // Answered before anything of the browser engine is set up: nothing
        // of it says a word on the terminal.
        EXPECT_FALSE(program.standardError().contains(QLatin1String("HandlerRendererProcess"))) << program.standardError().toStdString();
    }
}

// A normal run without a display says so in one line and ends with 1,
// instead of the toolkit's abort.
TEST(ProgramStart, WithoutADisplayANormalRunSaysSoInOneLineAndEndsWithOne)
{
    const char* const displays[] = { nullptr, ":7771" };
    for (const char* display : displays) {
        SCOPED_TRACE(display ? display : "no DISPLAY");
        QTemporaryDir home;
        ProgramRun program(home.path());
        program.environment().remove(QStringLiteral("DISPLAY"));
        program.environment().remove(QStringLiteral("WAYLAND_DISPLAY"));
        program.environment().remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (display)
            program.environment().insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        program.start();
        ASSERT_TRUE(program.waitForExit(60000)) << program.diagnostics().toStdString();
        EXPECT_FALSE(program.crashed()) << program.diagnostics().toStdString();
        EXPECT_EQ(program.exitCode(), 1) << program.diagnostics().toStdString();
        EXPECT_EQ(program.standardError().trimmed(), QStringLiteral("No display found: set DISPLAY, or use --internal-dump-feed"));
    }
}

TEST(ProgramStart, TheFeedDumpModeNeedsNoDisplayAndStartsNoBrowserEngine)
{
    LocalPublisher publisher;
    ASSERT_TRUE(publisher.start(QStringLiteral(AMBREL_BINARY_DIR "/feed-keys"))) << publisher.errorText().toStdString();
    const QString server = QStringLiteral("http://127.0.0.1:%1").arg(publisher.port());
    QTemporaryDir home;
    ProgramRun program(home.path());
    program.environment().remove(QStringLiteral("DISPLAY"));
    program.environment().remove(QStringLiteral("WAYLAND_DISPLAY"));
    program.useServicesAt(server);
    program.start({ QStringLiteral("--internal-dump-feed") });
    ASSERT_TRUE(program.waitForExit(120000));
    EXPECT_FALSE(program.crashed());
    EXPECT_EQ(program.exitCode(), 0);
    const QString output = QString::fromUtf8(program.standardOutput());
    EXPECT_TRUE(output.contains(server + QStringLiteral("/packages/"))) << output.toStdString();
    EXPECT_FALSE(program.log().contains(QLatin1String("Shutting down CEF")));
    // Nothing but the feeds is made: no model rebuilds on a worker for the
    // refreshed feed while the process ends.
    EXPECT_FALSE(program.log().contains(QLatin1String("Updating model"))) << program.log().right(3000).toStdString();
    EXPECT_TRUE(program.log().contains(QLatin1String("Application will exit now.")));
}

// The toolkit's own traces (its repaint trace above all) stay out of the
// log unless the standard logging rules variable asks for them.
TEST(ProgramStart, TheLogHoldsNoToolkitTracesUnlessAskedFor)
{
    PrivateDesktop desktop;
    ASSERT_TRUE(desktop.start(false));
    const struct {
        const char* rules;
        bool traced;
    } cases[] = {
        { "qt.widgets.painting.info=true", true },
        { nullptr, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.traced);
        QTemporaryDir home;
        ProgramRun program(home.path());
        program.environment().insert(QStringLiteral("DISPLAY"), desktop.display());
        program.environment().remove(QStringLiteral("QT_LOGGING_RULES"));
        if (c.rules)
            program.environment().insert(QStringLiteral("QT_LOGGING_RULES"), QString::fromLatin1(c.rules));
        program.start();
        ASSERT_TRUE(program.waitForLog(QStringLiteral("qrc://ui/index.js"), 120000)) << program.diagnostics().toStdString();
        ASSERT_TRUE(waitUntilPaced([&] { return desktop.isViewable(QStringLiteral("Halvorn Ambrel")); }, 60000, 50));
        if (c.traced) {
            EXPECT_TRUE(program.waitForLog(QStringLiteral("Marking QRect"), 60000));
        }
        program.stop();
        const QString log = program.log();
        EXPECT_EQ(log.contains(QLatin1String("Marking QRect")), c.traced);
        EXPECT_EQ(log.contains(QRegularExpression(QStringLiteral("INFO .*Flushing"))), c.traced);
        // The program's own lines stay as they are.
        EXPECT_TRUE(log.contains(QLatin1String("Show window at")));
    }
}

TEST(ProgramStart, TwoStartsWithOneHomeMakeTheMachineIdsOnceAndKeepThem)
{
    PrivateDesktop desktop;
    ASSERT_TRUE(desktop.start(false));
    QTemporaryDir home;
    const QRegularExpression deviceIdForm(QStringLiteral("^[0-9]{6}3[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    QStringList deviceIds;
    QStringList userIds;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ProgramRun program(home.path());
        program.environment().insert(QStringLiteral("DISPLAY"), desktop.display());
        program.start();
        // The page has loaded: the start-up code is through, ids included.
        ASSERT_TRUE(program.waitForLog(QStringLiteral("qrc://ui/index.js"), 120000)) << program.diagnostics().toStdString();
        deviceIds << rootPreference(home.path(), QStringLiteral("device_id"));
        userIds << rootPreference(home.path(), QStringLiteral("user_id_on_machine"));
        const QString log = program.log();
        // The ids are the user's own: their files and folders are closed to
        // others, also where an older build had left them open (run 1).
        const QString store = home.filePath(QStringLiteral(".java/.userPrefs/halvorn"));
        const QString statistics = home.filePath(QStringLiteral(".local/share/Halvorn/Ambrel/statistics"));
        EXPECT_EQ(modeOf(store + QStringLiteral("/prefs.xml")), 0600u);
        EXPECT_EQ(modeOf(store), 0700u);
        EXPECT_EQ(modeOf(statistics + QStringLiteral("/events.log")), 0600u);
        EXPECT_EQ(modeOf(statistics), 0700u);
        if (run == 0) {
            EXPECT_EQ(modeOf(home.filePath(QStringLiteral(".java"))), 0700u);
        }
        // Only the first start finds no id and writes one.
        EXPECT_EQ(log.contains(QLatin1String("\"device_id\" is not found in preferences")), run == 0);
        EXPECT_EQ(log.contains(QLatin1String("Writing \"device_id\"")), run == 0);
        EXPECT_FALSE(log.contains(QLatin1String("Updated existing \"device_id\"")));
        // Ids are not written to the log.
        EXPECT_FALSE(deviceIds.last().isEmpty() || log.contains(deviceIds.last()));
        EXPECT_FALSE(userIds.last().isEmpty() || log.contains(userIds.last()));
        program.stop();
        for (const QString& file : { store + QStringLiteral("/prefs.xml"), statistics + QStringLiteral("/events.log") })
            ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
        for (const QString& folder : { store, statistics })
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    }
    EXPECT_TRUE(deviceIdForm.match(deviceIds[0]).hasMatch()) << deviceIds[0].toStdString();
    EXPECT_EQ(deviceIds[0].size(), 43);
    EXPECT_EQ(deviceIds[1], deviceIds[0]);
    EXPECT_EQ(userIds[1], userIds[0]);
    EXPECT_NE(userIds[0], deviceIds[0].mid(7));
}
