// A check for updates in the real program, as a user asks for one: the
// release program on a private X server with a session bus and a fresh home,
// against the local publisher serving a signed public feed of tool types x
// 30 builds (entries shaped like the demo's, each build with its package
// address and SHA-256, three qualities and ten major versions, so that every
// build reaches the page); the refresh is the page's own request (Ctrl+R in
// the window). Three kinds, in turn, after one unrecorded run of each:
// "unchanged" (the server answers that the feed is not modified), "re-signed"
// (the same entries signed and dated anew: fetched, verified and parsed
// again) and "changed" (one tool's 30 builds changed). Each is timed from
// the key press to the program's log line for the check's end; its
// processor time is counted by perf (task-clock) over every thread of every
// process of the program's tree, the back end's process and the engine's
// helpers apart, from the press until the tree has been quiet for a moment
// after that line (the page's own work included), less the tree's idle use
// over as long (taken just before); its memory is each process's peak over
// the stretch, the back end's above its resident size at the press. The
// page says in the log which of its regions each paint drew again (the
// program's AMBREL_LOG_PAGE_PAINTS): the paints and regions over the stretch
// are counted too. Prints min / median / max of each with the load; nothing
// else builds this program, so the figures stand alone (the goals are in the
// issue tracker).
//
// Usage: bench-cef-refresh [runs of each kind, default 7] [builds, comma-separated, default 1500,6000,24000]
//                          [--program PATH (another build of the program)]
// AMBREL_REFRESH_PROFILE=DIR also records a profile of each refresh over the
// whole tree (perf record -g) into DIR/<builds>-<kind>-<run>.data.
#include "ScreenSession.h"

#include "feeds/ApplicationFeedDownloaderPrivate.h"
#include "support/DesktopSessionBus.h"
#include "support/ProcessMemory.h"
#include "support/ProcessTreeUsage.h"
#include "support/ProgramEnvironment.h"
#include "support/SideBySide.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <signal.h>

namespace {

constexpr int BUILDS_PER_TYPE = 30;
// How long the tree must stay below QUIET_MS of processor time per
// QUIET_STEP_MS before a refresh counts as ended, and the longest wait.
constexpr int QUIET_STEP_MS = 250;
constexpr double QUIET_MS = 5;
constexpr int SETTLE_LIMIT_MS = 20000;
// A start over a large feed settles more slowly: its first list is whole.
constexpr int START_SETTLE_LIMIT_MS = 180000;
const QString FEED_PATH = QString::fromLatin1(LocalPublisher::PUBLIC_FEED);

void say(const QString& text)
{
    std::fprintf(stderr, "[refresh] %s\n", qPrintable(text));
    std::fflush(stderr);
}

// A small icon per tool type, as the demo's.
QString iconOf(int type)
{
    const QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\">"
                                       "<rect width=\"32\" height=\"32\" fill=\"#%1\"/><rect x=\"3\" y=\"3\" width=\"26\" height=\"26\" "
                                       "fill=\"#%2\"/></svg>")
                            .arg((type * 2654435761u) & 0xffffff, 6, 16, QLatin1Char('0'))
                            .arg((type * 40503u) & 0xffffff, 6, 16, QLatin1Char('0'));
    return QStringLiteral("data:image/svg+xml;base64,") + QString::fromLatin1(svg.toUtf8().toBase64());
}

// One build; its description and digest change with the generation.
QJsonObject entryOf(const QString& server, int type, int build, int generation)
{
    const QString tool = QStringLiteral("tool-%1").arg(type, 3, 10, QLatin1Char('0'));
    const QString version = QStringLiteral("2026.%1.%2").arg(build / 3 + 1).arg(build % 3);
    const QString number = QStringLiteral("26%1.%2.%3").arg(build / 3 + 1).arg(build % 3).arg(type);
    const QByteArray digest
        = QCryptographicHash::hash(QStringLiteral("%1/%2/%3").arg(type).arg(build).arg(generation).toUtf8(), QCryptographicHash::Sha256)
              .toHex();
    return {
        { "id", tool },
        { "version", version },
        { "build", number },
        { "name", QStringLiteral("Tool %1").arg(type) },
        { "description", QStringLiteral("Tool number %1, as feed %2 describes it").arg(type).arg(generation) },
        { "icon_url", iconOf(type) },
        { "order_value", type },
        { "released", "2026-01-15" },
        { "quality", QJsonObject { { "name", QStringLiteral("q%1").arg(build % 3 + 1) }, { "order_value", build % 3 + 1 } } },
        { "major_version", QJsonObject { { "name", QStringLiteral("2026.%1").arg(build / 3 + 1) }, { "order_value", build / 3 + 1 } } },
        { "package",
            QJsonObject { { "type", "tar.gz" }, { "os", "linux" },
                { "url", QStringLiteral("%1/packages/%2-%3.tar.gz").arg(server, tool, number) },
                { "size", 500000000.0 + type * 1000 + build }, { "command", "bin/tool.sh" }, { "strip_directories", 1 },
                { "checksums", QJsonArray { QJsonObject { { "alg", "sha-256" }, { "value", QString::fromLatin1(digest) } } } } } },
        { "ostrand_platform",
            QJsonObject {
                { "product_code", QStringLiteral("T%1").arg(type) }, { "startup_wm_class", tool }, { "shell_script_name", tool } } },
    };
}

QJsonObject feedOf(const QString& server, const std::vector<int>& generations)
{
    QJsonArray entries;
    for (int type = 0; type < static_cast<int>(generations.size()); ++type) {
        for (int build = 0; build < BUILDS_PER_TYPE; ++build)
            entries.append(entryOf(server, type, build, generations[static_cast<size_t>(type)]));
    }
    return { { "feed_generation_time", "2026-01-01T00:00:00Z" }, { "entries", entries } };
}

// The agreement accepted before the program starts, as a user did on an
// earlier run, through the page API's request by the api-call helper.
QString acceptAgreement(const ScreenSession& session)
{
    QProcessEnvironment environment = privateHomeEnvironment(session.home.path());
    environment.remove(QStringLiteral("DISPLAY"));
    pointServicesAt(environment, session.server());
    QProcess helper;
    helper.setProcessEnvironment(environment);
    helper.start(QStringLiteral(AMBREL_API_CALL),
        { session.settingsPath(), QStringLiteral(R"({"method":"hvPrivacyPolicyAccepted","accepted":true,"statistics":false})") });
    if (!helper.waitForFinished(120000) || helper.exitCode() != 0)
        return QStringLiteral("the agreement was not accepted: ") + QString::fromUtf8(helper.readAllStandardError().right(2000));
    return QString();
}

// Processor time by perf's task-clock over every thread of the given
// processes, threads they start meanwhile included, from start() to stop().
class PerfCount {
public:
    // With a profile path, records call graphs there instead.
    bool start(const QList<qint64>& pids, const QString& profile = QString())
    {
        QStringList list;
        for (const qint64 pid : pids)
            list << QString::number(pid);
        m_output = std::make_unique<QTemporaryFile>();
        if (list.isEmpty() || !m_output->open())
            return false;
        const QStringList what = profile.isEmpty()
            ? QStringList { QStringLiteral("stat"), QStringLiteral("-x"), QStringLiteral(","), QStringLiteral("-e"),
                  QStringLiteral("task-clock"), QStringLiteral("-o"), m_output->fileName() }
            : QStringList { QStringLiteral("record"), QStringLiteral("-q"), QStringLiteral("-g"), QStringLiteral("-e"),
                  QStringLiteral("cpu-clock"), QStringLiteral("-c"), QStringLiteral("250000"), QStringLiteral("-o"), profile };
        m_process.start(QStringLiteral("perf"), what + QStringList { QStringLiteral("-p"), list.join(QLatin1Char(',')) });
        if (!m_process.waitForStarted(10000))
            return false;
        // perf attaches after it started; a moment for it to do so.
        QThread::msleep(50);
        return true;
    }
    // The milliseconds counted, or -1.
    double stop()
    {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGINT);
        if (!m_process.waitForFinished(10000))
            return -1;
        for (const QByteArray& line : m_output->readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(',');
            if (fields.size() > 2 && fields.at(2).startsWith("task-clock"))
                return fields.at(0).toDouble();
        }
        return -1;
    }

private:
    QProcess m_process;
    std::unique_ptr<QTemporaryFile> m_output;
};

// The lines of the log that end a check for updates: the program's own line,
// or, in a build from before it had one, the rebuild of the user's request.
int checksEnded(const QString& log)
{
    int ended = 0;
    for (const QStringRef& line : log.splitRef(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("Check for updates ended"))
            || (line.contains(QLatin1String("Model update took")) && line.contains(QLatin1String("user request"))))
            ++ended;
    }
    return ended;
}

// The processor time of the whole tree over a stretch, from the kernel's
// tick counts: coarse, but enough to tell that it is quiet.
double treeTicksMs(qint64 root)
{
    double ms = 0;
    for (const qint64 pid : bench::processTree(root))
        ms += bench::processCpuMs(pid);
    return ms;
}

// Waits until the tree has used at most QUIET_MS in each of two steps in a
// row; false after limitMs.
bool waitUntilQuiet(qint64 root, int limitMs = SETTLE_LIMIT_MS)
{
    QElapsedTimer waited;
    waited.start();
    int quietSteps = 0;
    double before = treeTicksMs(root);
    while (waited.elapsed() < limitMs) {
        QThread::msleep(QUIET_STEP_MS);
        const double now = treeTicksMs(root);
        quietSteps = now - before <= QUIET_MS ? quietSteps + 1 : 0;
        before = now;
        if (quietSteps >= 2)
            return true;
    }
    return false;
}

// Waits until the program has fetched the feed with all its builds (the
// demo's other feeds add theirs) and is quiet.
bool waitUntilLoaded(const ScreenSession& session, int builds)
{
    static const QRegularExpression found(QStringLiteral("Feed update finished, found: (\\d+) items"));
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 300000 && session.program->pid() != 0) {
        QRegularExpressionMatchIterator matches = found.globalMatch(session.program->log());
        while (matches.hasNext()) {
            if (matches.next().captured(1).toInt() >= builds)
                return waitUntilQuiet(session.program->pid(), START_SETTLE_LIMIT_MS);
        }
        QThread::msleep(100);
    }
    return false;
}

// The moment, in ms since the epoch, of a log line's local time stamp.
qint64 stampMs(const QStringRef& line)
{
    static const QRegularExpression stamp(QStringLiteral("(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\\.(\\d{3})"));
    const QRegularExpressionMatch match = stamp.match(line);
    const QDateTime at = match.hasMatch() ? QDateTime::fromString(match.captured(1), Qt::ISODate) : QDateTime();
    return at.isValid() ? at.toMSecsSinceEpoch() + match.captured(2).toInt() : -1;
}

// The back end's own time for the last check: from its fetch's start to the
// line that ends it, by the log's stamps (the key press and its delivery
// left out).
double lastCheckMs(const QString& log)
{
    qint64 started = -1;
    qint64 ended = -1;
    for (const QStringRef& line : log.splitRef(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("Started fetching applications feeds: remote")))
            started = stampMs(line);
        else if (started >= 0 && checksEnded(line.toString()) > 0)
            ended = stampMs(line);
    }
    return started >= 0 && ended >= started ? static_cast<double>(ended - started) : -1;
}

// The page's paints in a stretch of its log, and how often each region was
// drawn again in them ("Page paint 12: header, screen drawn again").
struct PagePaints {
    int paints = 0;
    std::map<QString, int> regions;
    int regionsDrawn() const
    {
        int drawn = 0;
        for (const auto& region : regions)
            drawn += region.second;
        return drawn;
    }
};

PagePaints pagePaints(const QString& log)
{
    static const QRegularExpression paint(QStringLiteral("Page paint \\d+: (.*) drawn again"));
    PagePaints paints;
    QRegularExpressionMatchIterator lines = paint.globalMatch(log);
    while (lines.hasNext()) {
        ++paints.paints;
        for (const QString& region : lines.next().captured(1).split(QStringLiteral(", "))) {
            if (region != QLatin1String("nothing"))
                ++paints.regions[region];
        }
    }
    return paints;
}

struct Refresh {
    double wallMs = -1;
    double checkMs = -1;
    double mainCpuMs = 0;
    double helpersCpuMs = 0;
    double idleCpuMs = 0;
    double mainPeakAboveRestMiB = 0;
    double treePeakMiB = 0;
    double load = 0;
    PagePaints paints;
};

// The tree's processor time over ms while nothing is asked of it.
double idleCpuMs(const QList<qint64>& pids, int ms)
{
    PerfCount idle;
    if (!idle.start(pids))
        return -1;
    QThread::msleep(static_cast<unsigned long>(ms));
    return idle.stop();
}

Refresh refreshOnce(const ScreenSession& session, const QString& profile)
{
    Refresh refresh;
    const qint64 root = session.program->pid();
    if (!waitUntilQuiet(root))
        say(QStringLiteral("the program did not get quiet before the refresh"));
    const QList<qint64> tree = bench::processTree(root);
    const QList<qint64> helpers = tree.mid(1);
    const int endedBefore = checksEnded(session.program->log());
    const int logBefore = session.program->log().size();
    for (const qint64 pid : tree)
        bench::resetPeakResident(QString::number(pid));
    const long restKiB = bench::residentKiB(static_cast<pid_t>(root));
    PerfCount main;
    PerfCount others;
    PerfCount recorder;
    if (!main.start({ root }) || !others.start(helpers) || (!profile.isEmpty() && !recorder.start(tree, profile))) {
        say(QStringLiteral("perf did not start"));
        return refresh;
    }
    QElapsedTimer timer;
    timer.start();
    session.press({ QStringLiteral("ctrl+r") });
    while (checksEnded(session.program->log()) <= endedBefore && timer.elapsed() < 300000)
        QThread::msleep(5);
    refresh.wallMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    refresh.checkMs = lastCheckMs(session.program->log());
    waitUntilQuiet(root);
    const qint64 stretchMs = timer.elapsed();
    refresh.mainCpuMs = main.stop();
    refresh.helpersCpuMs = others.stop();
    if (!profile.isEmpty())
        recorder.stop();
    refresh.paints = pagePaints(session.program->log().mid(logBefore));
    if (checksEnded(session.program->log()) <= endedBefore || refresh.mainCpuMs < 0 || refresh.helpersCpuMs < 0) {
        say(QStringLiteral("the refresh did not end:\n") + session.program->diagnostics());
        refresh.wallMs = -1;
        return refresh;
    }
    long treePeakKiB = 0;
    for (const qint64 pid : tree)
        treePeakKiB += bench::peakResidentKiB(static_cast<pid_t>(pid));
    refresh.mainPeakAboveRestMiB = static_cast<double>(bench::peakResidentKiB(static_cast<pid_t>(root)) - restKiB) / 1024.0;
    refresh.treePeakMiB = static_cast<double>(treePeakKiB) / 1024.0;
    // The tree's own idle use over as long, which the stretch counted too.
    refresh.idleCpuMs = idleCpuMs(tree, static_cast<int>(stretchMs));
    refresh.load = bench::loadAverage();
    return refresh;
}

void printSpread(const char* what, const std::vector<double>& values, const char* unit)
{
    const bench::Spread spread = bench::spreadOf(values);
    std::printf("  %-44s %9.1f / %9.1f / %9.1f %s\n", what, spread.min, spread.median, spread.max, unit);
}

struct Kind {
    const char* name;
    // Publishes what the kind serves before its refresh; empty on success.
    std::function<QString()> prepare;
    std::vector<Refresh> runs;
};

void printKind(const Kind& kind, int builds)
{
    std::vector<double> tree, main, helpers, wall, check, idle, peak, treePeak, load, paints, drawn;
    std::map<QString, int> regions;
    for (const Refresh& run : kind.runs) {
        const double idleShare = std::max(0.0, run.idleCpuMs);
        tree.push_back(run.mainCpuMs + run.helpersCpuMs - idleShare);
        main.push_back(run.mainCpuMs);
        helpers.push_back(run.helpersCpuMs);
        idle.push_back(idleShare);
        wall.push_back(run.wallMs);
        check.push_back(run.checkMs);
        peak.push_back(run.mainPeakAboveRestMiB);
        treePeak.push_back(run.treePeakMiB);
        load.push_back(run.load);
        paints.push_back(run.paints.paints);
        drawn.push_back(run.paints.regionsDrawn());
        for (const auto& region : run.paints.regions)
            regions[region.first] += region.second;
    }
    std::printf("\n%d builds, %s refresh (%zu runs; min / median / max)\n", builds, kind.name, kind.runs.size());
    printSpread("processor time of the tree, less its idle use", tree, "ms");
    printSpread("  the back end's process (every thread)", main, "ms");
    printSpread("  the engine's helper processes", helpers, "ms");
    printSpread("  the tree's idle use over as long", idle, "ms");
    printSpread("key press to the check's end in the log", wall, "ms");
    printSpread("the check itself: fetch to its end, by the log", check, "ms");
    printSpread("back end's peak above its size at the press", peak, "MiB");
    printSpread("the tree's peak (sum of its processes')", treePeak, "MiB");
    printSpread("the page's paints", paints, "");
    printSpread("  regions they drew again", drawn, "");
    QStringList named;
    for (const auto& region : regions)
        named << QStringLiteral("%1 %2").arg(region.first).arg(region.second);
    std::printf("  %-44s %s\n", "regions drawn again over all runs",
        qPrintable(named.isEmpty() ? QStringLiteral("none") : named.join(QStringLiteral(", "))));
    printSpread("load (1 minute)", load, "");
}

int runFeed(int builds, int runs, const QString& program)
{
    const int types = std::max(1, builds / BUILDS_PER_TYPE);
    ScreenSession session;
    if (!program.isEmpty())
        session.programPath = program;
    std::vector<int> generations(static_cast<size_t>(types), 0);
    QJsonObject served;
    const auto publish = [&](const QJsonObject& feed) {
        const Result<void> published = session.publisher.publishFeed(QStringLiteral(AMBREL_BINARY_DIR "/feed-keys"), FEED_PATH, feed);
        if (published.ok)
            served = feed;
        return published.ok ? QString() : published.error;
    };
    const QString started = session.start({}, [&] {
        session.program->environment().insert(QStringLiteral("AMBREL_LOG_PAGE_PAINTS"), QStringLiteral("1"));
        const QString published = publish(feedOf(session.server(), generations));
        return published.isEmpty() ? acceptAgreement(session) : published;
    });
    if (!started.isEmpty()) {
        say(QStringLiteral("the program did not start: ") + started);
        return 1;
    }
    const qint64 signedSize = QFileInfo(session.publisher.rootPath() + FEED_PATH).size();
    std::printf("\n== %d builds (%d tool types x %d), signed feed %.0f KiB; program %s\n", types * BUILDS_PER_TYPE, types, BUILDS_PER_TYPE,
        static_cast<double>(signedSize) / 1024.0, qPrintable(session.programPath));
    std::fflush(stdout);
    if (signedSize > ApplicationFeedDownloaderPrivate::FEED_SIZE_LIMIT) {
        say(QStringLiteral("the signed feed is larger than the program accepts"));
        return 1;
    }
    if (!waitUntilLoaded(session, types * BUILDS_PER_TYPE)) {
        say(QStringLiteral("the program did not load the feed:\n") + session.program->diagnostics());
        return 1;
    }

    int changedTool = 0;
    std::vector<Kind> kinds {
        { "unchanged", [] { return QString(); }, {} },
        { "re-signed", [&] { return publish(served); }, {} },
        { "changed",
            [&] {
                changedTool = (changedTool + 7) % types;
                ++generations[static_cast<size_t>(changedTool)];
                return publish(feedOf(session.server(), generations));
            },
            {} },
    };
    for (int round = 0; round <= runs; ++round) {
        for (Kind& kind : kinds) {
            const QString prepared = kind.prepare();
            if (!prepared.isEmpty()) {
                say(QStringLiteral("cannot publish the feed: ") + prepared);
                return 1;
            }
            const QString profiles = qEnvironmentVariable("AMBREL_REFRESH_PROFILE");
            const Refresh refresh = refreshOnce(session,
                profiles.isEmpty()
                    ? QString()
                    : QStringLiteral("%1/%2-%3-%4.data").arg(profiles).arg(builds).arg(QString::fromLatin1(kind.name)).arg(round));
            if (refresh.wallMs < 0)
                return 1;
            // The first round warms up.
            if (round > 0)
                kind.runs.push_back(refresh);
        }
    }
    for (const Kind& kind : kinds)
        printKind(kind, types * BUILDS_PER_TYPE);
    const QStringList warnings = session.program->log().split(QLatin1Char('\n')).filter(QStringLiteral(" WARN "));
    std::printf("  program warnings in the log: %lld\n", static_cast<long long>(warnings.size()));
    for (const QString& warning : warnings)
        std::printf("    %s\n", qPrintable(warning.left(200)));
    if (qEnvironmentVariableIsSet("AMBREL_REFRESH_LOG"))
        QFile::copy(session.program->logPath(), qEnvironmentVariable("AMBREL_REFRESH_LOG") + QStringLiteral("-%1.txt").arg(builds));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    QString program;
    const int programAt = arguments.indexOf(QStringLiteral("--program"));
    if (programAt >= 0 && programAt + 1 < arguments.size()) {
        program = arguments.at(programAt + 1);
        arguments.erase(arguments.begin() + programAt, arguments.begin() + programAt + 2);
    }
    const int runs = arguments.size() > 0 ? std::max(1, arguments.at(0).toInt()) : bench::SideBySide::DEFAULT_PAIRS;
    const QStringList sizes = (arguments.size() > 1 ? arguments.at(1) : QStringLiteral("1500,6000,24000")).split(QLatin1Char(','));
    const DesktopSessionBus sessionBus;
    std::printf("check for updates in the real program, %d runs of each kind, %d cores available, load %.2f\n", runs,
        QThread::idealThreadCount(), bench::loadAverage());
    int failed = 0;
    for (const QString& size : sizes)
        failed += runFeed(size.toInt(), runs, program);
    return failed == 0 ? 0 : 1;
}
