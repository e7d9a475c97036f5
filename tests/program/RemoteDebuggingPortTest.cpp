/*
 * Starts the release and the snapshot program with different variables and arguments, and takes
 * from the system's socket list the TCP addresses that processes below the test listen on. One
 * test expects an empty list for four starts, the other a single loopback address. Both wait for
 * the page's script in the log before they look at the sockets, so that the engine is up by then.
 */
#include "ProgramRun.h"

#include "ProcessTree.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// "address:port" of every TCP socket that a process below this test listens on.
QStringList listeningAddressesOfDescendants()
{
    QProcess ss;
    // Numeric output (-n) keeps addresses and ports comparable as text, and -H leaves out the
    // heading, so each line is a socket.
    ss.start(QStringLiteral("ss"), { QStringLiteral("-ltnpH") });
    ss.waitForFinished(10000);
    const QMap<qint64, qint64> processes = descendants();
    static const QRegularExpression pidPattern(QStringLiteral("pid=(\\d+)"));
    QStringList addresses;
    for (const QString& line : QString::fromUtf8(ss.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QRegularExpressionMatchIterator pids = pidPattern.globalMatch(line);
        while (pids.hasNext()) {
            // Processes can share a socket, and its line then names several pids; stopping at the
            // first match lists the address once.
            if (processes.contains(pids.next().captured(1).toLongLong())) {
                addresses << line.simplified().section(QLatin1Char(' '), 3, 3);
                break;
            }
        }
    }
    return addresses;
}

const QString PAGE_LOADED = QStringLiteral("qrc://ui/index.js");

} // namespace

TEST(RemoteDebuggingPort, NoPortOpensUnlessASnapshotIsAskedByItsOwnVariable)
{
    const struct {
        const char* name;
        const char* program;
        bool ownVariable;
        bool engineWays;
    } closed[] = {
        { "release", AMBREL_PROGRAM, false, false },
        { "snapshot", AMBREL_SNAPSHOT_PROGRAM, false, false },
        { "release asked every way", AMBREL_PROGRAM, true, true },
        { "snapshot asked only the engine's ways", AMBREL_SNAPSHOT_PROGRAM, false, true },
    };
    for (const auto& c : closed) {
        QTemporaryDir home;
        ProgramRun program(home.path(), QString::fromLatin1(c.program));
        if (c.ownVariable)
            program.environment().insert(QStringLiteral("AMBREL_REMOTE_DEBUGGING"), QStringLiteral("1"));
        QStringList arguments;
        // Each way asks for a port of its own, so an unexpected address in the failure tells which
        // one took effect.
        if (c.engineWays) {
            program.environment().insert(QStringLiteral("QTWEBENGINE_REMOTE_DEBUGGING"), QStringLiteral("0.0.0.0:9997"));
            program.environment().insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--remote-debugging-port=9998"));
            arguments << QStringLiteral("--remote-debugging-port=9999");
        }
        program.start(arguments);
        ASSERT_TRUE(program.waitForLog(PAGE_LOADED, 180000)) << c.name;
        EXPECT_EQ(listeningAddressesOfDescendants(), QStringList()) << c.name;
        // The socket list covers everything below the test, so this run has to end before the next
        // one is measured.
        program.stop();
    }
}

TEST(RemoteDebuggingPort, ASnapshotAskedByItsVariableListensOnLoopbackOnly)
{
    QTemporaryDir home;
    ProgramRun program(home.path(), QStringLiteral(AMBREL_SNAPSHOT_PROGRAM));
    program.environment().insert(QStringLiteral("AMBREL_REMOTE_DEBUGGING"), QStringLiteral("1"));
    // The engine's variable asks for another port on all interfaces; the exact comparison below
    // fails if that one opens, alone or as well.
    program.environment().insert(QStringLiteral("QTWEBENGINE_REMOTE_DEBUGGING"), QStringLiteral("0.0.0.0:9997"));
    program.start();
    ASSERT_TRUE(program.waitForLog(PAGE_LOADED, 180000));
    ASSERT_TRUE(waitUntil([] { return !listeningAddressesOfDescendants().isEmpty(); }, 30000));
    EXPECT_EQ(listeningAddressesOfDescendants(), QStringList({ QStringLiteral("127.0.0.1:9996") }));
}
