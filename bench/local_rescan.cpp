// Rescans of the installed-tools registry over a machine with 2,000 desktop
// entries (20 of them tools installed by hand) and 100 installed builds, with
// a feed of 200 tool types x 30 builds (6,000 builds, as the feed change and
// refresh figures use; the first argument sets another number of builds): the
// first rescan after start (each in a process of its own, this program
// started again on the same files, as the program's first rescan runs, with
// the processor time of every thread of that process during the rescan and
// the process's peak memory), in pairs alternating which goes first: one
// after an earlier run kept its walks of the desktop entries (as every start
// but the very first finds them) and one without them (the file removed),
// unchanged rescans, a rescan after one new build, and how long a reader
// waits for a snapshot copy while rescans run on another thread.
// Unchanged rescans run in pairs, alternating which goes first: one that
// reads every desktop entry again (the kept entries forgotten first, as
// every rescan did before entries were kept) and one that reads only what
// changed. Everything is generated in a temporary directory at run time
// (kept, and named on the error output, when AMBREL_KEEP_RESCAN_FOLDER is
// set, for a profiler to run the first rescan on); log lines are formatted
// as in the program but not written anywhere.
//
// Usage: bench-local_rescan [builds in the feed, default 6000]
#include "account/StatisticsManager.h"
#include "desktop/SettingsSeams.h"
#include "feeds/RemoteApplicationsAccess.h"
#include "foundation/SettingsManager.h"
#include "inventory/ChannelSettingsManager.h"
#include "inventory/DesktopEntryCache.h"
#include "inventory/DetectedApplicationsFeed.h"
#include "inventory/LocalApplicationsFeed.h"
#include "inventory/StoredDesktopWalks.h"
#include "packages/LocalApplications.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "support/ProcessMemory.h"
#include "support/RunUsage.h"
#include "support/SideBySide.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int DESKTOP_ENTRIES = 2000;
constexpr int HAND_INSTALLED_TOOLS = 20;
constexpr int TOOL_TYPES = 10;
constexpr int CHANNELS_PER_TYPE = 10; // 100 installed builds
constexpr int DEFAULT_FEED_BUILDS = 6000;
constexpr int FEED_BUILDS_PER_TYPE = 30;
constexpr int RUNS = 15;
constexpr int FIRST_RESCANS = 7;
// The argument that makes this program time one first rescan of the files
// below the folder that follows it, print it and end.
constexpr const char* FIRST_RESCAN = "--first-rescan";
// Kept desktop entries must be older than this; a real machine's are.
constexpr unsigned long SETTLE_MS = (DesktopEntryCache::SETTLED_AFTER_NS / 1000000) + 200;

class FixedRemoteFeed final : public RemoteApplicationsAccess {
public:
    QList<RemoteFeedItem> getRemoteFeed() override { return items; }
    QList<RemoteFeedItem> items;
};

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// Three qualities, as a feed's builds come.
QJsonObject entry(int type, const QString& build, int quality = 10)
{
    const QString id = QStringLiteral("tool-%1").arg(type);
    return { { "id", id }, { "name", QStringLiteral("Tool Number %1").arg(type) }, { "version", build }, { "build", build },
        { "package", QJsonObject { { "type", "tar.gz" }, { "command", "bin/tool.sh" } } },
        { "quality", QJsonObject { { "name", QStringLiteral("q%1").arg(quality) }, { "order_value", quality } } },
        { "ostrand_platform", QJsonObject { { "product_code", QStringLiteral("P%1").arg(type) } } } };
}

// The feed: the installed tool types and more, each with its builds.
QList<RemoteFeedItem> feedItems(int builds)
{
    QList<RemoteFeedItem> items;
    const int types = std::max(TOOL_TYPES, builds / FEED_BUILDS_PER_TYPE);
    for (int type = 0; type < types; ++type) {
        for (int build = 0; build < FEED_BUILDS_PER_TYPE; ++build)
            items << RemoteFeedItem(entry(type, QStringLiteral("300.%1").arg(build), 10 * (build % 3 + 1)));
    }
    return items;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void printSpread(const char* name, const std::vector<double>& values)
{
    std::printf("%-34s min %7.1f  median %7.1f  max %7.1f ms\n", name, *std::min_element(values.begin(), values.end()), median(values),
        *std::max_element(values.begin(), values.end()));
}

double rescanMs(LocalApplications& applications)
{
    QElapsedTimer timer;
    timer.start();
    applications.updateLocalFeed();
    return timer.nsecsElapsed() / 1e6;
}

// User and system time of every thread of this process so far, in ms.
double processCpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return bench::usageMs(usage);
}

// One first rescan in a process of its own: its wall and processor time
// and the process's peak memory.
struct FirstRescan {
    double ms = -1;
    double cpuMs = -1;
    double peakMiB = -1;

    bool ran() const { return ms >= 0; }
};

struct FirstRescans {
    std::vector<double> ms, cpuMs, peakMiB;

    void add(const FirstRescan& rescan)
    {
        ms.push_back(rescan.ms);
        cpuMs.push_back(rescan.cpuMs);
        peakMiB.push_back(rescan.peakMiB);
    }
    void print(const char* name) const
    {
        printSpread(name, ms);
        printSpread("  its processor time, every thread", cpuMs);
        std::printf("  peak memory of its process: min %.1f  median %.1f  max %.1f MiB\n",
            *std::min_element(peakMiB.begin(), peakMiB.end()), median(peakMiB), *std::max_element(peakMiB.begin(), peakMiB.end()));
    }
};

void silent(QtMsgType, const QMessageLogContext&, const QString&) { }

// The registry over the files below root, with the settings and state a
// start of the program has.
struct Registry {
    Registry(const QString& root, int feedBuilds)
        : settings(root + "/config/.settings.json", nullptr, desktopSettingsSeams())
        , feed(&settings, nullptr)
        , detected(&remote)
        , applications(&feed, &detected, &settings, &channelSettings, &statistics, nullptr)
    {
        remote.items = feedItems(feedBuilds);
    }

    FixedRemoteFeed remote;
    SettingsManager settings;
    LocalApplicationsFeed feed;
    DetectedApplicationsFeed detected;
    ChannelSettingsManager channelSettings;
    StatisticsManager statistics;
    LocalApplications applications;
};

void useFolder(const QString& root)
{
    const QByteArray path = root.toUtf8();
    qputenv("HOME", path);
    qputenv("XDG_DATA_HOME", path + "/share");
    qputenv("XDG_DATA_DIRS", path + "/system-share");
    qputenv("XDG_CONFIG_HOME", path + "/config");
}

// The FIRST_RESCAN mode: the first rescan of a program started on the
// files; prints its wall time, its processor time and the peak memory.
int firstRescan(const QString& root, int feedBuilds)
{
    Registry registry(root, feedBuilds);
    const double cpuBefore = processCpuMs();
    const double ms = rescanMs(registry.applications);
    const double cpuMs = processCpuMs() - cpuBefore;
    if (registry.applications.getLocalInstalledFeed().size() != TOOL_TYPES * CHANNELS_PER_TYPE
        || registry.applications.getLocalDetectedFeed().size() != HAND_INSTALLED_TOOLS)
        return 1;
    std::printf("%.3f %.3f %.3f\n", ms, cpuMs, bench::peakResidentMiB());
    return 0;
}

// The first rescan in a process of its own, as the program's runs.
FirstRescan firstRescanInOwnProcess(const QString& root, int feedBuilds)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(FIRST_RESCAN), root, QString::number(feedBuilds) });
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return {};
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    if (figures.size() != 3)
        return {};
    return { figures[0].toDouble(), figures[1].toDouble(), figures[2].toDouble() };
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && QByteArray(argv[1]) == FIRST_RESCAN) {
        useFolder(QString::fromLocal8Bit(argv[2]));
        QCoreApplication app(argc, argv);
        qInstallMessageHandler(silent);
        return firstRescan(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    }
    const int feedBuilds = argc > 1 ? std::max(FEED_BUILDS_PER_TYPE * TOOL_TYPES, QByteArray(argv[1]).toInt()) : DEFAULT_FEED_BUILDS;
    const double loadAtStart = bench::loadAverage();
    QTemporaryDir dir;
    if (qEnvironmentVariableIsSet("AMBREL_KEEP_RESCAN_FOLDER")) {
        dir.setAutoRemove(false);
        std::fprintf(stderr, "files kept in %s\n", qPrintable(dir.path()));
    }
    useFolder(dir.path());
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(silent);

    // Desktop entries: ordinary programs, and tools unpacked by hand under /opt-like folders.
    for (int n = 0; n < DESKTOP_ENTRIES; ++n) {
        const QString name = QStringLiteral("%1/share/applications/app-%2.desktop").arg(dir.path()).arg(n);
        QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Program %1\nComment=Does things\n"
                                      "Icon=program-%1\nCategories=Utility;\nTerminal=false\n")
                           .arg(n);
        if (n < HAND_INSTALLED_TOOLS) {
            const QString tool = QStringLiteral("%1/opt/tool-%2").arg(dir.path()).arg(n);
            writeFile(tool + "/bin/tool.sh", "#!/bin/sh\n");
            writeFile(tool + "/build.txt", QStringLiteral("P%1-200.%2").arg(n % TOOL_TYPES).arg(n).toUtf8());
            text += QStringLiteral("StartupWMClass=halvorn-tool-%1\nExec=\"%2/bin/tool.sh\" %f\n").arg(n).arg(tool);
        } else {
            text += QStringLiteral("StartupWMClass=program-%1\nExec=/usr/bin/program-%1 %U\n").arg(n);
        }
        text += QStringLiteral("\n[Desktop Action new-window]\nName=New Window\nExec=/usr/bin/program-%1 --new\n").arg(n);
        writeFile(name, text.toUtf8());
    }

    {
        SettingsManager settings(dir.filePath("config/.settings.json"), nullptr, desktopSettingsSeams());
        settings.updateSettings([&dir](SelfSettings& s) { s.setApplicationInstallDirectory(dir.filePath("tools")); });
        LocalApplicationsFeed feed(&settings, nullptr);
        for (int type = 0; type < TOOL_TYPES; ++type) {
            for (int channel = 0; channel < CHANNELS_PER_TYPE; ++channel) {
                const QString build = QStringLiteral("100.%1").arg(channel);
                const QJsonObject marker = entry(type, build);
                const QString folder = feed.getInstallDir(QStringLiteral("ch-%1").arg(channel), RemoteFeedItem(marker));
                writeFile(folder + "/.feed", QJsonDocument(marker).toJson());
                writeFile(folder + "/bin/tool.sh", "#!/bin/sh\n");
            }
        }
    }
    Registry registry(dir.path(), feedBuilds);
    LocalApplicationsFeed& feed = registry.feed;
    LocalApplications& applications = registry.applications;

    QThread::msleep(SETTLE_MS);
    // The walks a first rescan keeps for the next start; the processes it
    // starts are this program, with the same cache folder.
    const QString storedWalks = StoredDesktopWalks::defaultFolder() + QStringLiteral("/desktop-entries");
    FirstRescans stored, none;
    for (int run = 0; run < FIRST_RESCANS; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool withStored = (run + turn) % 2 == 0;
            if (withStored && !QFileInfo::exists(storedWalks) && !firstRescanInOwnProcess(dir.path(), feedBuilds).ran()) {
                std::fprintf(stderr, "a first rescan in a process of its own failed\n");
                return 1;
            }
            if (!withStored)
                QFile::remove(storedWalks);
            const FirstRescan rescan = firstRescanInOwnProcess(dir.path(), feedBuilds);
            if (!rescan.ran()) {
                std::fprintf(stderr, "a first rescan in a process of its own failed\n");
                return 1;
            }
            (withStored ? stored : none).add(rescan);
        }
    }
    const double firstHere = rescanMs(applications);
    if (applications.getLocalInstalledFeed().size() != TOOL_TYPES * CHANNELS_PER_TYPE
        || applications.getLocalDetectedFeed().size() != HAND_INSTALLED_TOOLS) {
        std::fprintf(stderr, "unexpected scan result: %d installed, %d detected\n", int(applications.getLocalInstalledFeed().size()),
            int(applications.getLocalDetectedFeed().size()));
        return 1;
    }

    std::vector<double> unchanged;
    std::vector<double> rereadAll;
    for (int run = 0; run < RUNS; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            if ((run + turn) % 2 == 0) {
                DesktopEntryCache::detection().clear();
                rereadAll.push_back(rescanMs(applications));
                // Everything is kept again before the next kept rescan.
                applications.updateLocalFeed();
            } else {
                unchanged.push_back(rescanMs(applications));
            }
        }
    }

    std::vector<double> oneNewBuild;
    for (int run = 0; run < RUNS; ++run) {
        const QJsonObject marker = entry(0, QStringLiteral("101.%1").arg(run));
        writeFile(feed.getInstallDir(QStringLiteral("ch-0"), RemoteFeedItem(marker)) + "/.feed", QJsonDocument(marker).toJson());
        oneNewBuild.push_back(rescanMs(applications));
    }

    // Readers copy snapshots while rescans that publish new lists run on another thread.
    std::atomic<bool> scanning { true };
    QThread* scanner = QThread::create([&] {
        for (int run = 0; run < RUNS; ++run) {
            const QJsonObject marker = entry(1, QStringLiteral("102.%1").arg(run));
            writeFile(feed.getInstallDir(QStringLiteral("ch-1"), RemoteFeedItem(marker)) + "/.feed", QJsonDocument(marker).toJson());
            applications.updateLocalFeed();
        }
        scanning = false;
    });
    scanner->start();
    qint64 reads = 0;
    qint64 readsOver1ms = 0;
    qint64 slowestReadNs = 0;
    QElapsedTimer read;
    while (scanning) {
        read.start();
        if (applications.getLocalInstalledFeed().isEmpty() || applications.getLocalDetectedFeed().isEmpty())
            return 1;
        const qint64 ns = read.nsecsElapsed();
        slowestReadNs = std::max(slowestReadNs, ns);
        readsOver1ms += ns > 1000000 ? 1 : 0;
        ++reads;
    }
    scanner->wait();
    delete scanner;

    std::printf("registry rescan: %d desktop entries (%d tools installed by hand), %d installed builds, a feed of %d builds\n",
        DESKTOP_ENTRIES, HAND_INSTALLED_TOOLS, TOOL_TYPES * CHANNELS_PER_TYPE, static_cast<int>(registry.remote.items.size()));
    std::printf("load %.2f at the start, %.2f at the end\n", loadAtStart, bench::loadAverage());
    stored.print("first rescan after start");
    none.print("  the same without kept walks");
    std::printf(
        "  (each in a process of its own, %d pairs alternating; this process's own first rescan: %.1f ms)\n", FIRST_RESCANS, firstHere);
    std::printf("unchanged rescans, %d pairs alternating:\n", RUNS);
    printSpread("  every entry read again", rereadAll);
    printSpread("  only changed entries read", unchanged);
    std::printf("  ratio of medians (kept / read again): %.2f\n", median(unchanged) / median(rereadAll));
    printSpread("rescan after one new build", oneNewBuild);
    std::printf("snapshot reads during %d publishing rescans: %lld, over 1 ms: %lld, slowest %.3f ms\n", RUNS,
        static_cast<long long>(reads), static_cast<long long>(readsOver1ms), slowestReadNs / 1e6);
    return 0;
}
