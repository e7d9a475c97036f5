// Window figures of the real program beside a minimal engine program showing
// the same page, both on a private X server: time from start to the page
// shown, idle CPU and wake-ups while shown and while hidden (each over
// --seconds, 60 by default, measured once the program has been quiet for a
// second, so that the burst after start-up or hiding is not counted), split
// into the main process (the program's own threads and the engine's threads
// inside it) and the engine's subprocesses, and the memory (PSS) of the main
// process and of its subprocesses; then min / median / max of each side and
// the ratios of the medians real / minimal. --runs pairs (7 by default), the
// order of the two programs swapped every pair. CPU time is each thread's
// schedstat, in nanoseconds, so that a tenth of a percent over a minute is
// measured rather than the clock tick's resolution. Beside it, what a user's
// process monitor shows: each process's user and system time from its stat
// (every thread, ended ones included, and the children it reaped), added up
// over the whole process tree; the two differ by the threads that start and
// end between two samples, which only the second sees. Wake-ups are voluntary
// context switches (a thread went to sleep and was woken again): they do not
// grow with the machine's load the way CPU shares do. Every service address
// of the program points at a local publisher.
#include "ProcessTree.h"
#include "support/LocalPublisher.h"
#include "support/PrivateDesktop.h"
#include "support/TestSupport.h"

#include "support/ProcessMemory.h"
#include "support/ProcessTreeUsage.h"
#include "support/ProgramEnvironment.h"
#include "support/SideBySide.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xlib.h>

// After Qt: Xlib's macros would break its headers.
#include "support/WindowCloseRequest.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

// What a process tree used while idle, per second of the measurement.
struct IdleUse {
    // As a process monitor shows it: the whole tree, from each process's stat.
    double treeCpuPercent = 0;
    double mainCpuPercent = 0;
    double subprocessesCpuPercent = 0;
    double mainWakeups = 0;
    double mainThreadWakeups = 0;
    double subprocessesWakeups = 0;
};

struct Figures {
    double startMs = 0;
    IdleUse shown;
    IdleUse hidden;
    int settleShownSeconds = 0;
    int settleHiddenSeconds = 0;
    double mainMiB = 0;
    double subprocessesMiB = 0;
    double load = 0;
};

// What one thread has used so far: its time on a CPU in nanoseconds (the
// first field of its schedstat) and the times it went to sleep and was woken
// again (voluntary context switches).
struct ThreadUse {
    qint64 cpuNs = 0;
    qint64 wakeups = 0;
};

// The threads of a process by thread id.
using ThreadUses = QMap<qint64, ThreadUse>;

qint64 firstNumber(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).trimmed().toLongLong() : 0;
}

qint64 voluntarySwitches(const QString& statusPath)
{
    QFile status(statusPath);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(static_cast<int>(qstrlen("voluntary_ctxt_switches:"))).trimmed().toLongLong();
    }
    return 0;
}

ThreadUses threadUses(qint64 pid)
{
    ThreadUses uses;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString folder = tasks + QLatin1Char('/') + task;
        uses.insert(task.toLongLong(),
            { firstNumber(folder + QStringLiteral("/schedstat")), voluntarySwitches(folder + QStringLiteral("/status")) });
    }
    return uses;
}

// One process's use since the last sample, added up over samples: a thread
// that started meanwhile counts whole, one that ended between two samples
// counts up to the earlier one (samples are SAMPLE_MS apart, so a worker
// that lives a moment is missed in part at most).
struct ProcessUse {
    qint64 cpuNs = 0;
    qint64 wakeups = 0;
    qint64 mainThreadWakeups = 0;
    double statCpuMs = 0;
    ThreadUses last;
    double lastStatCpuMs = 0;
    bool seen = false;

    void sample(qint64 pid)
    {
        const ThreadUses now = threadUses(pid);
        const double statNow = bench::processCpuMs(pid);
        if (seen) {
            statCpuMs += statNow - lastStatCpuMs;
            for (auto it = now.begin(); it != now.end(); ++it) {
                const ThreadUse before = last.value(it.key());
                cpuNs += it.value().cpuNs - before.cpuNs;
                wakeups += it.value().wakeups - before.wakeups;
                if (it.key() == pid)
                    mainThreadWakeups += it.value().wakeups - before.wakeups;
            }
        }
        last = now;
        lastStatCpuMs = statNow;
        seen = true;
    }
};

constexpr int SAMPLE_MS = 250;

IdleUse idleUse(qint64 pid, int seconds)
{
    ProcessUse main;
    QMap<qint64, ProcessUse> subprocesses;
    const auto sampleAll = [&] {
        main.sample(pid);
        for (const qint64 child : descendantsOf(pid).keys())
            subprocesses[child].sample(child);
    };
    QElapsedTimer elapsed;
    elapsed.start();
    sampleAll();
    while (elapsed.elapsed() < seconds * 1000LL) {
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(SAMPLE_MS, seconds * 1000LL - elapsed.elapsed())));
        sampleAll();
    }
    const double wall = static_cast<double>(elapsed.elapsed()) / 1000.0;
    IdleUse use;
    use.mainCpuPercent = 100.0 * static_cast<double>(main.cpuNs) / 1e9 / wall;
    use.mainWakeups = static_cast<double>(main.wakeups) / wall;
    use.mainThreadWakeups = static_cast<double>(main.mainThreadWakeups) / wall;
    qint64 subprocessNs = 0, subprocessWakeups = 0;
    for (const ProcessUse& child : subprocesses) {
        subprocessNs += child.cpuNs;
        subprocessWakeups += child.wakeups;
    }
    use.subprocessesCpuPercent = 100.0 * static_cast<double>(subprocessNs) / 1e9 / wall;
    double treeMs = main.statCpuMs;
    for (const ProcessUse& child : subprocesses)
        treeMs += child.statCpuMs;
    use.treeCpuPercent = 100.0 * treeMs / 1000.0 / wall;
    use.subprocessesWakeups = static_cast<double>(subprocessWakeups) / wall;
    return use;
}

// Waits until the process tree has spent a whole second with at most
// QUIET_PERCENT of a core, so that idle figures do not count the burst after
// start-up or after hiding; at most maxSeconds. The seconds waited, or -1
// when it never got quiet.
constexpr double QUIET_PERCENT = 5.0;

constexpr int MAX_SETTLE_SECONDS = 60;

int waitUntilQuiet(qint64 pid, int maxSeconds)
{
    for (int waited = 1; waited <= maxSeconds; ++waited) {
        const IdleUse use = idleUse(pid, 1);
        if (use.mainCpuPercent + use.subprocessesCpuPercent <= QUIET_PERCENT)
            return waited;
    }
    return -1;
}

void measureMemory(qint64 pid, Figures& figures)
{
    figures.mainMiB = static_cast<double>(bench::proportionalSetKiB(pid)) / 1024.0;
    qint64 subprocesses = 0;
    const QMap<qint64, qint64> tree = descendantsOf(pid);
    for (auto it = tree.begin(); it != tree.end(); ++it)
        subprocesses += bench::proportionalSetKiB(it.key());
    figures.subprocessesMiB = static_cast<double>(subprocesses) / 1024.0;
}

unsigned long windowId(const PrivateDesktop& desktop, const QString& name)
{
    const QString info = desktop.run(QStringLiteral("xwininfo"), { QStringLiteral("-name"), name });
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("Window id: (0x[0-9a-f]+)")).match(info);
    return match.hasMatch() ? match.captured(1).toULong(nullptr, 16) : 0;
}

// What a window manager sends when the user closes a window.
void requestClose(const PrivateDesktop& desktop, unsigned long window)
{
    Display* display = XOpenDisplay(desktop.display().toLocal8Bit().constData());
    if (!display)
        return;
    requestWindowClose(display, window);
    XCloseDisplay(display);
}

// One program on a fresh private desktop: started, timed until its window
// is viewable and its page loaded, idle while shown, hidden by a close
// request, idle while hidden, measured, stopped.
bool measure(const QString& program, const QStringList& arguments, const QString& windowName,
    const std::function<bool(QProcess&, const QString& logFolder)>& pageLoaded, const LocalPublisher& publisher, int seconds,
    Figures& figures)
{
    PrivateDesktop desktop;
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/ambrel-window-bench-XXXXXX"));
    if (!desktop.start(false) || !home.isValid())
        return false;
    QProcessEnvironment environment = programEnvironment(desktop, home.path());
    pointServicesAt(environment, QStringLiteral("http://127.0.0.1:%1").arg(publisher.port()));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(QProcess::nullDevice());
    const QString logFolder = home.filePath(QStringLiteral("logs"));
    QElapsedTimer sinceStart;
    sinceStart.start();
    process.start(program, QStringList(arguments).replaceInStrings(QStringLiteral("@LOGS@"), logFolder));
    const bool shown = waitUntil([&] { return pageLoaded(process, logFolder) && desktop.isViewable(windowName); }, 120000);
    figures.startMs = static_cast<double>(sinceStart.elapsed());
    bool ok = shown;
    if (ok) {
        const qint64 pid = process.processId();
        figures.settleShownSeconds = waitUntilQuiet(pid, MAX_SETTLE_SECONDS);
        figures.shown = idleUse(pid, seconds);
        measureMemory(pid, figures);
        requestClose(desktop, windowId(desktop, windowName));
        ok = waitUntil([&] { return !desktop.isViewable(windowName); }, 30000);
        if (ok) {
            figures.settleHiddenSeconds = waitUntilQuiet(pid, MAX_SETTLE_SECONDS);
            figures.hidden = idleUse(pid, seconds);
        }
    }
    process.terminate();
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(10000);
    }
    return ok;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = static_cast<int>(values.size());
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2.0;
}

void printRow(const char* name, const QList<double>& real, const QList<double>& minimal, const char* unit)
{
    const auto stats = [](const QList<double>& v) {
        return QStringLiteral("%1 / %2 / %3")
            .arg(*std::min_element(v.begin(), v.end()), 0, 'f', 2)
            .arg(median(v), 0, 'f', 2)
            .arg(*std::max_element(v.begin(), v.end()), 0, 'f', 2);
    };
    const double ratio = median(minimal) > 0 ? median(real) / median(minimal) : 0.0;
    std::printf("%-44s %-24s %-24s %6.2f  (%s)\n", name, qPrintable(stats(real)), qPrintable(stats(minimal)), ratio, unit);
}

void printRun(int run, const char* name, const Figures& f)
{
    std::printf("run %d %s (load %.2f): start %.0f ms; shown: tree %.2f %%, cpu %.2f %% + %.2f %%, wake-ups %.1f (main thread) %.1f"
                " (main process) %.1f (subprocesses) per s; hidden: tree %.2f %%, cpu %.2f %% + %.2f %%, wake-ups %.1f / %.1f / %.1f per s;"
                " memory %.0f + %.0f MiB; quiet after %d s / %d s\n",
        run + 1, name, f.load, f.startMs, f.shown.treeCpuPercent, f.shown.mainCpuPercent, f.shown.subprocessesCpuPercent,
        f.shown.mainThreadWakeups, f.shown.mainWakeups, f.shown.subprocessesWakeups, f.hidden.treeCpuPercent, f.hidden.mainCpuPercent,
        f.hidden.subprocessesCpuPercent, f.hidden.mainThreadWakeups, f.hidden.mainWakeups, f.hidden.subprocessesWakeups, f.mainMiB,
        f.subprocessesMiB, f.settleShownSeconds, f.settleHiddenSeconds);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 60;
    int runs = bench::SideBySide::DEFAULT_PAIRS;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--seconds"))
            seconds = std::max(1, arguments.at(i + 1).toInt());
        else if (arguments.at(i) == QLatin1String("--runs"))
            runs = std::max(1, arguments.at(i + 1).toInt());
    }
    LocalPublisher publisher;
    if (!publisher.start(QStringLiteral(AMBREL_BINARY_DIR "/feed-keys"))) {
        std::fprintf(stderr, "The local publisher did not start\n");
        return 1;
    }

    QList<Figures> real, minimal;
    const auto measureReal = [&](int run) {
        Figures figures;
        figures.load = bench::loadAverage();
        if (!measure(
                QStringLiteral(AMBREL_PROGRAM), { QStringLiteral("--log-path"), QStringLiteral("@LOGS@") },
                QStringLiteral("Halvorn Ambrel"),
                [](QProcess&, const QString& logs) {
                    QFile log(logs + QStringLiteral("/log.txt"));
                    return log.open(QIODevice::ReadOnly) && log.readAll().contains("qrc://ui/index.js");
                },
                publisher, seconds, figures)) {
            std::fprintf(stderr, "run %d: the program's window did not show and hide\n", run + 1);
            return false;
        }
        real << figures;
        printRun(run, "program", figures);
        return true;
    };
    const auto measureMinimal = [&](int run) {
        Figures reference;
        reference.load = bench::loadAverage();
        QByteArray output;
        if (!measure(
                QStringLiteral(AMBREL_MINIMAL_PAGE), {}, QStringLiteral("Minimal page"),
                [&output](QProcess& process, const QString&) {
                    output += process.readAllStandardOutput();
                    return output.contains("loaded");
                },
                publisher, seconds, reference)) {
            std::fprintf(stderr, "run %d: the minimal program's window did not show and hide\n", run + 1);
            return false;
        }
        minimal << reference;
        printRun(run, "minimal", reference);
        return true;
    };
    for (int run = 0; run < runs; ++run) {
        const bool ok = run % 2 == 0 ? measureReal(run) && measureMinimal(run) : measureMinimal(run) && measureReal(run);
        if (!ok)
            return 1;
    }

    const auto column = [](const QList<Figures>& all, const std::function<double(const Figures&)>& field) {
        QList<double> values;
        for (const Figures& f : all)
            values << field(f);
        return values;
    };
    const auto row = [&](const char* name, const std::function<double(const Figures&)>& field, const char* unit) {
        printRow(name, column(real, field), column(minimal, field), unit);
    };
    std::printf("\n%-44s %-24s %-24s %6s\n", "figure (min / median / max)", "program", "minimal engine program", "ratio");
    row(
        "start to page shown", [](const Figures& f) { return f.startMs; }, "ms");
    for (const auto& state : { std::make_pair("shown", &Figures::shown), std::make_pair("hidden", &Figures::hidden) }) {
        const std::string prefix = std::string("idle, ") + state.first + ", ";
        const IdleUse Figures::*use = state.second;
        row((prefix + "CPU of the whole tree, as a monitor shows").c_str(), [use](const Figures& f) { return (f.*use).treeCpuPercent; },
            "% of a core");
        row((prefix + "CPU of the main process").c_str(), [use](const Figures& f) { return (f.*use).mainCpuPercent; }, "% of a core");
        row((prefix + "CPU of the subprocesses").c_str(), [use](const Figures& f) { return (f.*use).subprocessesCpuPercent; },
            "% of a core");
        row((prefix + "wake-ups of the main thread").c_str(), [use](const Figures& f) { return (f.*use).mainThreadWakeups; }, "per s");
        row((prefix + "wake-ups of the main process").c_str(), [use](const Figures& f) { return (f.*use).mainWakeups; }, "per s");
        row((prefix + "wake-ups of the subprocesses").c_str(), [use](const Figures& f) { return (f.*use).subprocessesWakeups; }, "per s");
    }
    row(
        "memory (PSS), main process", [](const Figures& f) { return f.mainMiB; }, "MiB");
    row(
        "memory (PSS), subprocesses", [](const Figures& f) { return f.subprocessesMiB; }, "MiB");
    row(
        "load average at the start of a run", [](const Figures& f) { return f.load; }, "");
    std::printf("(idle figures over %d s per state once quiet: a second at most %.0f %% of a core, waited for up to %d s; %d pair(s) in\n"
                " alternating order, load %.2f)\n",
        seconds, QUIET_PERCENT, MAX_SETTLE_SECONDS, runs, bench::loadAverage());
    std::printf("What differs: the program also starts its whole back end (settings, registry scan, feeds from a local\n"
                "publisher, tray icon) and its page talks to it over the query bridge; the minimal program shows the same\n"
                "page from the same built-in resources with no handlers and no bridge, so its page gets no answers.\n");
    return 0;
}
