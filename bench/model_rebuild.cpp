// The whole feed change as the program pays it, over a feed of 200 tool types
// x 30 builds (each entry with an icon data URL of its own) and 50 channels
// installed on disk (each with the history an install leaves): on a worker,
// the lists a refresh brought are stored as the refresh stores them (compared
// with the current ones, entries equal to current ones kept), and the change
// is announced as a refresh announces it; the model signals rebuild on a
// worker of their own through the real registry, filters, builder and
// holder; then, on the main thread, the page's model object and its first
// text are made as the manager sends them after a rebuild. Every refresh
// brings its entries as new objects, as a parse makes them. Two kinds of
// change, 7 runs each: the usual one, where one tool's 30 builds changed and
// every other entry equals a current one, and the worst, where every entry
// changed (their icons stay those of the first feed). The first change of the
// process, which also meets 6000 icons it has not seen, is printed alone.
// Prints min/median/max of the whole change and of its parts, the processor
// time of every thread of the process (the previous model's release
// included) and the peak memory, beside the heap in use at the change's
// start and end (what the program holds, apart from what the allocator
// keeps of freed memory); no other program builds this model, so
// these have no reference. Then the time to hash the icon data URLs beside
// sha256sum(1) and beside openssl dgst over the same data URLs (one file
// each, one invocation each), the order of the three reversed every run.
// Everything is generated in a temporary directory at run time; log lines
// are formatted as in the program but not written anywhere.
//
// Usage: bench-model_rebuild [tool types, default 200] [--changes-only]
// (--changes-only: the feed changes without the icon ids' comparison)
#include "account/StatisticsManager.h"
#include "desktop/SettingsSeams.h"
#include "feeds/ApplicationIconHolder.h"
#include "feeds/RemoteApplications.h"
#include "foundation/ProcessorCount.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/WorkerThread.h"
#include "inventory/ChannelSettingsManager.h"
#include "inventory/DetectedApplicationsFeed.h"
#include "inventory/InstallationHistoryEntry.h"
#include "inventory/LocalApplicationsFeed.h"
#include "inventory/LocalApplicationsHistory.h"
#include "inventory/LocalApplicationsHistoryHolder.h"
#include "manager/UpdateManagerApplicationsFilter.h"
#include "model/ApplicationFilters.h"
#include "model/ApplicationManagerDiskSize.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelBuilder.h"
#include "model/ApplicationManagerModelHolderFacade.h"
#include "model/ApplicationManagerModelHolderImpl.h"
#include "model/ApplicationManagerModelSignals.h"
#include "model/VisualStudioApplicationsFilter.h"
#include "packages/ApplicationPendingActions.h"
#include "packages/LocalApplications.h"
#include "toolconfig/ProjectsManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include "support/ProcessMemory.h"
#include "support/RunUsage.h"
#include "support/SideBySide.h"

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <sys/resource.h>
#include <utility>
#include <vector>

namespace {

constexpr int DEFAULT_TOOL_TYPES = 200;
constexpr int BUILDS_PER_TYPE = 30;
constexpr int INSTALLED_CHANNELS = 50;
constexpr int ICON_BYTES = 3000;
constexpr int RUNS = 7;

void silent(QtMsgType, const QMessageLogContext&, const QString&) { }

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// Icons differ by tool type, build and feed.
QString iconDataUrl(int feed, int type, int build)
{
    QByteArray bytes(ICON_BYTES, Qt::Uninitialized);
    QRandomGenerator generator(static_cast<quint32>(feed * 10000000 + type * 1000 + build));
    for (char& byte : bytes)
        byte = static_cast<char>(generator.generate() & 0xff);
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// Three qualities and ten major versions, so every build has a key of its own
// and all of them reach the model. An entry changes with the generation its
// description names; the icons are those of the first feed.
QJsonObject entry(int feed, int type, int build)
{
    const QString id = QStringLiteral("tool-%1").arg(type);
    const QString number = QStringLiteral("%1.%2").arg(build / 3 + 1).arg(build % 3);
    return { { "id", id }, { "name", QStringLiteral("Tool Number %1").arg(type) }, { "version", number }, { "build", number },
        { "description", QStringLiteral("Tool number %1, build %2, as feed %3 describes it").arg(type).arg(number).arg(feed) },
        { "icon_url", iconDataUrl(std::min(feed, 1), type, build) },
        { "package", QJsonObject { { "type", "tar.gz" }, { "os", "linux" }, { "size", 500000000.0 }, { "url", "" } } },
        { "quality", QJsonObject { { "name", QStringLiteral("q%1").arg(build % 3 + 1) }, { "order_value", build % 3 + 1 } } },
        { "major_version", QJsonObject { { "name", QStringLiteral("%1.x").arg(build / 3 + 1) }, { "order_value", build / 3 + 1 } } },
        { "ostrand_platform", QJsonObject { { "product_code", QStringLiteral("P%1").arg(type) } } } };
}

// The entries as a refresh parses them, in new objects: each type's at the
// generation given for it.
QList<RemoteFeedItem> feedItems(const std::vector<int>& generations)
{
    QList<RemoteFeedItem> items;
    items.reserve(static_cast<int>(generations.size()) * BUILDS_PER_TYPE);
    for (int type = 0; type < static_cast<int>(generations.size()); ++type) {
        for (int build = 0; build < BUILDS_PER_TYPE; ++build)
            items << RemoteFeedItem(entry(generations[static_cast<size_t>(type)], type, build));
    }
    return items;
}

QList<RemoteFeedItem> feedItems(int feed, int toolTypes) { return feedItems(std::vector<int>(static_cast<size_t>(toolTypes), feed)); }

// The same, made on a thread of their own, as a refresh parses them on its
// worker: their memory comes from where the program's would.
QList<RemoteFeedItem> parsedOnAWorker(const std::vector<int>& generations)
{
    QList<RemoteFeedItem> items;
    std::unique_ptr<QThread> parser(QThread::create([&] { items = feedItems(generations); }));
    parser->start();
    parser->wait();
    return items;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void printRow(const char* label, const std::vector<double>& values, const char* unit, int decimals = 1)
{
    std::printf("%-40s min %9.*f  median %9.*f  max %9.*f %s\n", label, decimals, *std::min_element(values.begin(), values.end()), decimals,
        median(values), decimals, *std::max_element(values.begin(), values.end()), unit);
}

// User and system time of the whole process, every thread's, and the page
// faults it took: on a virtual machine a fault of a page never used before
// can cost more than the work that touches it.
struct ProcessUsage {
    double cpuMs = 0;
    double pageFaults = 0;

    static ProcessUsage now()
    {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        return { bench::usageMs(usage), static_cast<double>(usage.ru_minflt + usage.ru_majflt) };
    }
};

// The resident memory of this process now, in MiB.
double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong() / 1024.0;
    }
    return 0;
}

// The bytes the allocator has handed out and not had back, in MiB: the
// resident figure also holds what it keeps after a free.
double liveHeapMiB()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// One feed change's moments, in ms from its start.
struct FeedChange {
    double feedSetMs = 0;
    double rebuiltMs = 0;
    double totalMs = 0;
    double cpuMs = 0;
    double pageFaults = 0;
    double peakMiB = 0;
    double startMiB = 0;
    double startLiveMiB = 0;
    double endLiveMiB = 0;
    QByteArray pageText;
    QJsonObject pageObject;
};

// The figures of the changes of one kind.
struct ChangeRows {
    std::vector<double> totalMs, feedSetMs, rebuildMs, pageMs, cpuMs, pageFaults, peakMiB, startMiB, startLiveMiB, endLiveMiB, qtWriterMs,
        textKiB;

    void add(const FeedChange& change)
    {
        totalMs.push_back(change.totalMs);
        feedSetMs.push_back(change.feedSetMs);
        rebuildMs.push_back(change.rebuiltMs - change.feedSetMs);
        pageMs.push_back(change.totalMs - change.rebuiltMs);
        cpuMs.push_back(change.cpuMs);
        pageFaults.push_back(change.pageFaults);
        peakMiB.push_back(change.peakMiB);
        startMiB.push_back(change.startMiB);
        startLiveMiB.push_back(change.startLiveMiB);
        endLiveMiB.push_back(change.endLiveMiB);
        textKiB.push_back(change.pageText.size() / 1024.0);
    }

    void print(const char* title) const
    {
        if (totalMs.empty())
            return;
        std::printf("%s (%zu runs, load %.2f):\n", title, totalMs.size(), bench::loadAverage());
        printRow("  whole feed change:", totalMs, "ms");
        printRow("    store (compare, keep known entries):", feedSetMs, "ms");
        printRow("    rebuild, from the announcement:", rebuildMs, "ms");
        printRow("    page object and first text:", pageMs, "ms");
        printRow("  processor time, every thread:", cpuMs, "ms");
        printRow("  page faults during the change:", pageFaults, "", 0);
        printRow("  peak resident memory:", peakMiB, "MiB");
        printRow("    resident at the change's start:", startMiB, "MiB");
        printRow("    heap in use at the change's start:", startLiveMiB, "MiB");
        printRow("    heap in use at the change's end:", endLiveMiB, "MiB");
        printRow("  page JSON size:", textKiB, "KiB");
        printRow("  (Qt's writer on the page object:", qtWriterMs, "ms)");
    }
};

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir dir;
    const QByteArray root = dir.path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_DATA_HOME", root + "/share");
    qputenv("XDG_DATA_DIRS", root + "/system-share");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(silent);
    const int toolTypes = argc > 1 ? std::max(INSTALLED_CHANNELS, QByteArray(argv[1]).toInt()) : DEFAULT_TOOL_TYPES;
    const int builds = toolTypes * BUILDS_PER_TYPE;
    const bool changesOnly = argc > 2 && QByteArray(argv[2]) == "--changes-only";

    SettingsManager settings(dir.filePath("settings/.settings.json"), nullptr, desktopSettingsSeams());
    settings.updateSettings([&](SelfSettings& s) { s.setApplicationInstallDirectory(dir.filePath("root")); });
    ProgressManager progress(nullptr, 1000);
    ApplicationPendingActions pendingActions(&progress);
    ChannelSettingsManager channelSettings;
    StatisticsManager statistics;
    RemoteApplications remote(nullptr, QStringLiteral("bench"), &progress, &settings, nullptr);
    // The feed before the changes: the model the first change replaces.
    remote.storeFeedLists(feedItems(0, toolTypes), {});

    LocalApplicationsFeed installTree(&settings, nullptr);
    for (int type = 0; type < INSTALLED_CHANNELS; ++type) {
        const QString channel = installTree.getChannelDir(QStringLiteral("tool-%1").arg(type), QStringLiteral("ch-0"));
        const QJsonObject installed = entry(0, type, 0);
        writeFile(channel + "/1.0/.feed", QJsonDocument(installed).toJson());
        writeFile(channel + "/1.0/lib/app.jar", QByteArray(4096, 'x'));
        writeFile(channel + "/.channel.settings.json",
            QJsonDocument(
                QJsonObject { { "filter",
                    QJsonObject { { "application_type", installed.value("id") }, { "quality_filter", installed.value("quality") } } } })
                .toJson());
        // As the program's own installs leave it: without a history the
        // first rebuild would record one per channel, once in a channel's life.
        const InstallationHistoryEntry installedEntry(
            InstallationHistoryEntry::INSTALL, RemoteFeedItem(installed), QDateTime::currentDateTime());
        writeFile(channel + "/" + LocalApplicationsHistory::FILE_NAME,
            QJsonDocument(QJsonObject { { "history", QJsonArray { installedEntry.toJson() } } }).toJson());
    }
    DetectedApplicationsFeed detected(&remote);
    LocalApplications local(&installTree, &detected, &settings, &channelSettings, &statistics, &pendingActions);
    local.updateLocalFeed();

    ApplicationFilters filters(nullptr);
    UpdateManagerApplicationsFilter ownType(nullptr);
    VisualStudioApplicationsFilter visualStudio(nullptr);
    filters.addFilter(&ownType);
    filters.addFilter(&visualStudio);
    LocalApplicationsHistoryHolder histories;
    ProjectsManager projects({}, &local, nullptr, &settings);
    ApplicationManagerModelBuilder builder(&settings, &channelSettings, &histories);
    ApplicationManagerModelHolderImpl holder;
    ApplicationManagerModelHolderFacade facade(&holder, &local, &remote, &builder, &filters, &channelSettings, &projects, {}, nullptr);
    ApplicationManagerDiskSize diskSize;
    facade.updateModel(SCHEDULED_UPDATE);
    // Made after the scan above, so that no rebuild of it is still queued.
    ApplicationManagerModelSignals modelSignals(&local, &remote, &facade, &diskSize, &projects, &channelSettings, nullptr);

    // On a worker, as a refresh stores what it brought and announces a
    // change; the model signals rebuild on a worker of their own; the
    // manager makes the page's object and text on the main thread once the
    // rebuild is done. The change ends when every thread it started has
    // ended, the previous model's release included. As a refresh does, the
    // worker lets go of the parsed entries once they are stored, before the
    // change is announced.
    const auto changeFeed = [&](QList<RemoteFeedItem> items) {
        FeedChange change;
        QEventLoop loop;
        QElapsedTimer timer;
        const QMetaObject::Connection rebuilt = QObject::connect(
            &modelSignals, &ApplicationManagerModelSignals::onModelUpdated, &loop,
            [&] {
                change.rebuiltMs = timer.nsecsElapsed() / 1e6;
                const ApplicationManagerModel model = holder.modelCopy();
                change.pageObject = model.toJSON(&pendingActions, &diskSize);
                change.pageText = model.toJsonText(&pendingActions, &diskSize);
                change.totalMs = timer.nsecsElapsed() / 1e6;
                loop.quit();
            },
            Qt::QueuedConnection);
        bench::resetPeakResident();
        change.startMiB = residentMiB();
        change.startLiveMiB = liveHeapMiB();
        const ProcessUsage before = ProcessUsage::now();
        timer.start();
        WorkerThread::runInThread([&] {
            const bool changed = remote.storeFeedLists(items, remote.getRemotePatches());
            items.clear();
            change.feedSetMs = timer.nsecsElapsed() / 1e6;
            if (changed)
                emit remote.onRemoteFeedUpdated();
        });
        loop.exec();
        while (WorkerThread::runningTasks() > 0) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        const ProcessUsage after = ProcessUsage::now();
        change.cpuMs = after.cpuMs - before.cpuMs;
        change.pageFaults = after.pageFaults - before.pageFaults;
        change.peakMiB = bench::peakResidentMiB();
        change.endLiveMiB = liveHeapMiB();
        QObject::disconnect(rebuilt);
        return change;
    };

    int localEntries = 0, remoteVersions = 0;
    // Checks a change's page text against Qt's writer on its object, which
    // the figures show beside.
    const auto checked = [&](const FeedChange& change, const RemoteFeedItem& lastItem, ChangeRows& rows) {
        const ApplicationManagerModel model = holder.modelCopy();
        localEntries = model.getLocalEntries().size();
        remoteVersions = 0;
        for (const ApplicationManagerModelRemoteEntry& remoteEntry : model.getRemoteEntries())
            remoteVersions += remoteEntry.getRemoteItems().size();
        QElapsedTimer timer;
        timer.start();
        const QByteArray writtenByQt = QJsonDocument(change.pageObject).toJson(QJsonDocument::Compact);
        rows.qtWriterMs.push_back(timer.nsecsElapsed() / 1e6);
        if (change.pageText != writtenByQt || remoteVersions != builds || !change.pageText.contains(lastItem.pageJsonText())) {
            std::fprintf(stderr, "the page text is not Qt's text of the page object of the new feed\n");
            return false;
        }
        rows.add(change);
        return true;
    };

    // Every type at generation 1: the first change, whose icons are new to
    // the process.
    std::vector<int> generations(static_cast<size_t>(toolTypes), 1);
    ChangeRows first;
    {
        QList<RemoteFeedItem> items = parsedOnAWorker(generations);
        const RemoteFeedItem last = items.last();
        if (!checked(changeFeed(std::move(items)), last, first))
            return 1;
    }

    ChangeRows oneTool;
    for (int run = 0; run < RUNS; ++run) {
        generations[static_cast<size_t>(run % toolTypes)] = run + 2;
        QList<RemoteFeedItem> items = parsedOnAWorker(generations);
        const RemoteFeedItem last = items.last();
        if (!checked(changeFeed(std::move(items)), last, oneTool))
            return 1;
    }
    ChangeRows everyEntry;
    for (int run = 0; run < RUNS; ++run) {
        QList<RemoteFeedItem> items = parsedOnAWorker(std::vector<int>(static_cast<size_t>(toolTypes), run + 100));
        const RemoteFeedItem last = items.last();
        if (!checked(changeFeed(std::move(items)), last, everyEntry))
            return 1;
    }

    std::printf("feed change: %d tool types x %d builds (%d entries with icons), %d installed channels\n", toolTypes, BUILDS_PER_TYPE,
        builds, INSTALLED_CHANNELS);
    std::printf(
        "model: %d local entries, %d remote builds; %d processors available\n", localEntries, remoteVersions, ProcessorCount::usable());
    std::printf("first change of the process (every entry changed, %d icons new to it): %.1f ms (store %.1f ms, rebuild %.1f ms,"
                " page object and text %.1f ms), processor time %.1f ms, peak memory %.1f MiB\n",
        builds, first.totalMs.front(), first.feedSetMs.front(), first.rebuildMs.front(), first.pageMs.front(), first.cpuMs.front(),
        first.peakMiB.front());
    oneTool.print("feed change, one tool's 30 builds changed (every other entry equal to a current one)");
    everyEntry.print("feed change, every entry changed (the worst case)");
    std::printf("(ours only: no other program builds this model; load %.2f)\n\n", bench::loadAverage());

    if (changesOnly)
        return 0;
    // The icon ids beside sha256sum and openssl over the same data URLs.
    QStringList iconUrls, iconFiles;
    for (const RemoteFeedItem& item : feedItems(0, toolTypes)) {
        iconUrls << item.getIconUrl();
        iconFiles << dir.filePath(QStringLiteral("icons/%1.txt").arg(iconFiles.size()));
        writeFile(iconFiles.last(), iconUrls.last().toUtf8());
    }
    const std::string hashTitle = "icon ids of " + std::to_string(iconUrls.size()) + " data URLs";
    bench::SideBySide hashing(hashTitle, "ApplicationIconHolder", "sha256sum (one process)");
    bench::SideBySide hashingOpenssl(hashTitle, "ApplicationIconHolder", "openssl dgst -sha256 (one process)");
    // After the feed changes: starting a tool forks this process, which leaves
    // every page of it copy-on-write, so that the next change would pay a
    // page fault for each page it writes, which the program does not.
    for (int run = 0; run < RUNS; ++run) {
        QElapsedTimer timer;
        QString last;
        const auto hashOurs = [&] {
            timer.restart();
            for (const QString& url : qAsConst(iconUrls))
                last = ApplicationIconHolder::getIconId(url);
            const double ms = timer.nsecsElapsed() / 1e6;
            hashing.addOurs(ms);
            hashingOpenssl.addOurs(ms);
        };
        // The last file's digest as the tool printed it, or nothing.
        const auto runTool = [&](const QString& program, const QStringList& arguments, bench::SideBySide& side) {
            QProcess tool;
            timer.restart();
            tool.start(program, arguments + iconFiles);
            tool.waitForFinished(120000);
            side.addReference(timer.nsecsElapsed() / 1e6);
            const QList<QByteArray> lines = tool.readAllStandardOutput().split('\n');
            return tool.exitCode() == 0 && lines.size() > iconUrls.size() - 1 ? lines.at(iconUrls.size() - 1).left(64) : QByteArray();
        };
        QByteArray sha256sumDigest, opensslDigest;
        const auto sha256sum = [&] { sha256sumDigest = runTool(QStringLiteral("sha256sum"), {}, hashing); };
        // -r: the digest first, as sha256sum writes it.
        const auto openssl = [&] { opensslDigest = runTool(QStringLiteral("openssl"), { "dgst", "-sha256", "-r" }, hashingOpenssl); };
        if (run % 2 == 0) {
            hashOurs();
            sha256sum();
            openssl();
        } else {
            openssl();
            sha256sum();
            hashOurs();
        }
        if (sha256sumDigest.isEmpty() || !last.endsWith(QString::fromLatin1(sha256sumDigest)) || opensslDigest != sha256sumDigest) {
            std::fprintf(stderr, "sha256sum or openssl disagrees with the icon ids\n");
            return 1;
        }
    }
    hashing.print();
    hashingOpenssl.print();
    std::printf("(the tools' times include starting them and reading the files from the page cache; ours hashes the same\n"
                " data URLs in memory)\n");
    return 0;
}
