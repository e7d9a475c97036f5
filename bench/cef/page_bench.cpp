// Start-up of the real program beside a minimal engine program showing the
// same page from the same built-in resources, both timed from the spawn to
// one signal: the page's first request answered by the native side (the
// program logs that moment, the minimal program prints it). The minimal
// program's bridge answers at once with an empty model; the program answers
// from its back end. Each run is a fresh process with a fresh home folder on
// a private X server of its own; the two run pair by pair in alternating
// order after one unrecorded warm-up run of each. Both run on one session
// bus, as under a desktop login (the bench starts one when it has none).
// Every service address of the program points at a local publisher. Beside
// the wall time, the processor time (user and system) of each side's whole
// process tree and the sum of its processes' peak memory, taken at the
// first answer.
//
// Both sides present the same way by default: the program runs its engine
// without the GPU and shows its views on Qt Quick's software scene graph,
// and the minimal program is given the same two choices. "shipped" leaves
// the minimal program as it ships (OpenGL scene graph, GPU allowed).
//
// Usage: bench-cef-page [pairs, default 7] [same|shipped, default same]
#include "support/DesktopSessionBus.h"
#include "support/LocalPublisher.h"
#include "support/PrivateDesktop.h"

#include "support/ProcessTreeUsage.h"
#include "support/ProgramEnvironment.h"
#include "support/SideBySide.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// The program's log line for its page's first answered request.
const QByteArray FIRST_ANSWER_LINE = "The page's first request is answered";

// The program's own presentation: the engine without the GPU, the views on
// the software scene graph (the browser layer's choice for "disable-gpu").
bool g_samePresentation = true;

QProcessEnvironment environmentFor(const PrivateDesktop& desktop, const QString& home, quint16 publisherPort, bool program)
{
    QProcessEnvironment environment = programEnvironment(desktop, home);
    environment.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
    environment.remove(QStringLiteral("QT_QUICK_BACKEND"));
    pointServicesAt(environment, QStringLiteral("http://127.0.0.1:%1").arg(publisherPort));
    if (!program && g_samePresentation) {
        environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    }
    return environment;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 2) {
        if (condition())
            return true;
        QThread::msleep(2);
    }
    return condition();
}

// The moment, in ms since the epoch, of the program's log line for the first
// answer, or -1 while there is none. Log lines carry the local time to the
// millisecond.
qint64 programAnswerMs(const QString& logFile)
{
    QFile log(logFile);
    if (!log.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (!line.contains(FIRST_ANSWER_LINE))
            continue;
        static const QRegularExpression stamp(QStringLiteral("(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\\.(\\d{3})"));
        const QRegularExpressionMatch match = stamp.match(QString::fromUtf8(line));
        if (!match.hasMatch())
            return -1;
        const QDateTime at = QDateTime::fromString(match.captured(1), Qt::ISODate);
        return at.isValid() ? at.toMSecsSinceEpoch() + match.captured(2).toInt() : -1;
    }
    return -1;
}

// The minimal program's "answered <ms since the epoch>", or -1.
qint64 minimalAnswerMs(const QByteArray& output)
{
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("answered "))
            return line.mid(9).trimmed().toLongLong();
    }
    return -1;
}

// One start: ms from the spawn to the first answer (-1 when there was none)
// and what the process tree had used by then.
struct Start {
    double ms = -1;
    bench::TreeUsage usage;
};

// One side started on a fresh private desktop and home, timed from the
// spawn to its first answer.
Start spawnToFirstAnswer(bool program, const LocalPublisher& publisher)
{
    PrivateDesktop desktop;
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/ambrel-page-bench-XXXXXX"));
    if (!desktop.start(false) || !home.isValid())
        return {};
    const QString logFolder = home.filePath(QStringLiteral("logs"));
    QProcess process;
    process.setProcessEnvironment(environmentFor(desktop, home.path(), publisher.port(), program));
    process.setStandardErrorFile(QProcess::nullDevice());
    QByteArray output;
    qint64 answeredMs = -1;
    const qint64 spawnMs = QDateTime::currentMSecsSinceEpoch();
    if (program)
        process.start(QStringLiteral(AMBREL_PROGRAM), { QStringLiteral("--log-path"), logFolder });
    else
        process.start(QStringLiteral(AMBREL_MINIMAL_PAGE), {});
    waitUntil(
        [&] {
            if (program) {
                answeredMs = programAnswerMs(logFolder + QStringLiteral("/log.txt"));
            } else {
                process.waitForReadyRead(0);
                output += process.readAllStandardOutput();
                answeredMs = minimalAnswerMs(output);
            }
            return answeredMs >= 0 || process.state() == QProcess::NotRunning;
        },
        120000);
    Start start;
    if (answeredMs >= 0) {
        start.ms = static_cast<double>(answeredMs - spawnMs);
        start.usage = bench::treeUsage(process.processId());
    }
    process.terminate();
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(10000);
    }
    return start;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int pairs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : bench::SideBySide::DEFAULT_PAIRS;
    g_samePresentation = !(argc > 2 && QByteArray(argv[2]) == "shipped");
    const DesktopSessionBus sessionBus;
    LocalPublisher publisher;
    if (!publisher.start(QStringLiteral(AMBREL_BINARY_DIR "/feed-keys"))) {
        std::fprintf(stderr, "The local publisher did not start\n");
        return 1;
    }
    if (spawnToFirstAnswer(true, publisher).ms < 0 || spawnToFirstAnswer(false, publisher).ms < 0) {
        std::fprintf(stderr, "A warm-up run did not answer the page\n");
        return 1;
    }
    bench::SideBySide answered("start-up: spawn to the page's first request answered", "program", "minimal engine program");
    bench::SideBySide cpu("start-up: processor time of the process tree by the first answer", "program", "minimal engine program");
    bench::SideBySide memory(
        "start-up: peak memory of the process tree (sum of its processes')", "program", "minimal engine program", "MiB");
    const auto side = [&](bool program) {
        const Start start = spawnToFirstAnswer(program, publisher);
        (program ? cpu.addOurs(start.ms < 0 ? -1 : start.usage.cpuMs) : cpu.addReference(start.ms < 0 ? -1 : start.usage.cpuMs));
        (program ? memory.addOurs(start.ms < 0 ? -1 : start.usage.peakMiB) : memory.addReference(start.ms < 0 ? -1 : start.usage.peakMiB));
        return start.ms;
    };
    answered.runPairs(
        pairs, [&] { return side(true); }, [&] { return side(false); });
    answered.print();
    cpu.print();
    memory.print();
    std::printf("Session bus of both sides: %s\n", sessionBus.description());
    std::printf("Presentation: %s\n",
        g_samePresentation ? "the same on both sides (engine without the GPU, views on the software scene graph)"
                           : "the minimal program as it ships (OpenGL scene graph, GPU allowed); the program without the GPU, on the "
                             "software scene graph");
    std::printf("What differs: the program also starts its whole back end (settings, registry scan, feeds from a local\n"
                "publisher, tray icon) and answers the page's first request from it over its query bridge; the minimal\n"
                "program shows the same page from the same built-in resources and answers over a web channel at once.\n");
    return answered.failures() == 0 ? 0 : 1;
}
