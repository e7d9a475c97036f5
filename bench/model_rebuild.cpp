// One model rebuild over a feed of 200 tool types x 30 builds (each entry with
// an icon data URL of its own) and 50 channels installed on disk (each with
// the history an install leaves), through the real registry, filters,
// builder and holder; then the page model object.
// Prints, as min/median/max of 7 runs (the first one also alone): the
// rebuild's time and peak memory and
// the page JSON text's time and size (beside Qt's writer turning the page
// object into the same text) (no other program builds this model, so these
// have no reference); and the time to hash the icon data URLs beside
// sha256sum(1) and beside openssl dgst over the same data URLs (one file
// each, one invocation each), the order of the three reversed every run.
// Everything is generated in a temporary directory at run time; log lines
// are formatted as in the program but not written anywhere.
#include "account/StatisticsManager.h"
#include "desktop/SettingsSeams.h"
#include "feeds/ApplicationIconHolder.h"
#include "feeds/RemoteApplications.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/WorkerThread.h"
#include "install/ApplicationPendingActions.h"
#include "install/LocalApplications.h"
#include "installed/ChannelSettingsManager.h"
#include "installed/DetectedApplicationsFeed.h"
#include "installed/InstallationHistoryEntry.h"
#include "installed/LocalApplicationsFeed.h"
#include "installed/LocalApplicationsHistory.h"
#include "installed/LocalApplicationsHistoryHolder.h"
#include "manager/UpdateManagerApplicationsFilter.h"
#include "model/ApplicationFilters.h"
#include "model/ApplicationManagerDiskSize.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelBuilder.h"
#include "model/ApplicationManagerModelHolderFacade.h"
#include "model/ApplicationManagerModelHolderImpl.h"
#include "model/VisualStudioApplicationsFilter.h"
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
#include "support/SideBySide.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int TOOL_TYPES = 200;
constexpr int BUILDS_PER_TYPE = 30;
constexpr int INSTALLED_CHANNELS = 50;
constexpr int ICON_BYTES = 3000;
constexpr int RUNS = 7;

void silent(QtMsgType, const QMessageLogContext&, const QString&)
{
}

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

QString iconDataUrl(int type, int build)
{
    QByteArray bytes(ICON_BYTES, Qt::Uninitialized);
    QRandomGenerator generator(static_cast<quint32>(type * 1000 + build));
    for (char& byte : bytes)
        byte = static_cast<char>(generator.generate() & 0xff);
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// Three qualities and ten major versions, so every build has a key of its own
// and all of them reach the model.
QJsonObject entry(int type, int build)
{
    const QString id = QStringLiteral("tool-%1").arg(type);
    const QString number = QStringLiteral("%1.%2").arg(build / 3 + 1).arg(build % 3);
    return { { "id", id }, { "name", QStringLiteral("Tool Number %1").arg(type) }, { "version", number }, { "build", number },
        { "icon_url", iconDataUrl(type, build) },
        { "package", QJsonObject { { "type", "tar.gz" }, { "os", "linux" }, { "size", 500000000.0 }, { "url", "" } } },
        { "quality", QJsonObject { { "name", QStringLiteral("q%1").arg(build % 3 + 1) }, { "order_value", build % 3 + 1 } } },
        { "major_version", QJsonObject { { "name", QStringLiteral("%1.x").arg(build / 3 + 1) }, { "order_value", build / 3 + 1 } } },
        { "ostrand_platform", QJsonObject { { "product_code", QStringLiteral("P%1").arg(type) } } } };
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void printRow(const char* label, const std::vector<double>& values, const char* unit, int decimals = 1)
{
    std::printf("%-34s min %9.*f  median %9.*f  max %9.*f %s\n", label, decimals, *std::min_element(values.begin(), values.end()), decimals,
        median(values), decimals, *std::max_element(values.begin(), values.end()), unit);
}

double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The rebuild's own processor time goes to cpuMs: beside its wall time it
// tells work from waiting for a processor on a busy machine.
ApplicationManagerModel rebuildOnWorker(ApplicationManagerModelHolderFacade& facade, double* cpuMs)
{
    ApplicationManagerModel model;
    QEventLoop loop;
    WorkerThread::runInThread([&]() {
        const double start = threadCpuMs();
        model = facade.updateModel(USER_REQUEST);
        *cpuMs = threadCpuMs() - start;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    return model;
}

} // namespace

int main(int argc, char** argv)
{
    installSettingsSeams();
    QTemporaryDir dir;
    const QByteArray root = dir.path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_DATA_HOME", root + "/share");
    qputenv("XDG_DATA_DIRS", root + "/system-share");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(silent);

    SettingsManager settings(dir.filePath("settings/.settings.json"), nullptr);
    settings.updateSettings([&](SelfSettings& s) { s.setApplicationInstallDirectory(dir.filePath("root")); });
    ProgressManager progress(nullptr, 1000);
    ApplicationPendingActions pendingActions(&progress);
    ChannelSettingsManager channelSettings;
    StatisticsManager statistics;
    RemoteApplications remote(nullptr, QStringLiteral("bench"), &progress, &settings, nullptr);
    QList<RemoteFeedItem> items;
    QStringList iconUrls;
    for (int type = 0; type < TOOL_TYPES; ++type) {
        for (int build = 0; build < BUILDS_PER_TYPE; ++build) {
            items << RemoteFeedItem(entry(type, build));
            iconUrls << items.last().toJson(false).value("icon_url").toString();
        }
    }
    QElapsedTimer feedTimer;
    feedTimer.start();
    remote.setFeedItems(items);
    const double setFeedMs = feedTimer.nsecsElapsed() / 1e6;

    LocalApplicationsFeed installTree(&settings, nullptr);
    for (int type = 0; type < INSTALLED_CHANNELS; ++type) {
        const QString channel = installTree.getChannelDir(QStringLiteral("tool-%1").arg(type), QStringLiteral("ch-0"));
        const QJsonObject installed = entry(type, 0);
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

    for (int n = 0; n < iconUrls.size(); ++n)
        writeFile(dir.filePath(QStringLiteral("icons/%1.txt").arg(n)), iconUrls[n].toUtf8());
    QStringList iconFiles;
    for (int n = 0; n < iconUrls.size(); ++n)
        iconFiles << dir.filePath(QStringLiteral("icons/%1.txt").arg(n));

    std::vector<double> rebuildMs, rebuildCpuMs, peakMiB, jsonObjectMs, qtWriterMs, jsonMs, jsonAgainMs, jsonKiB;
    bench::SideBySide hashing("icon ids of 6000 data URLs", "ApplicationIconHolder", "sha256sum (one process)");
    bench::SideBySide hashingOpenssl("icon ids of 6000 data URLs", "ApplicationIconHolder", "openssl dgst -sha256 (one process)");
    int localEntries = 0, remoteVersions = 0;
    for (int run = 0; run < RUNS; ++run) {
        bench::resetPeakResident();
        QElapsedTimer timer;
        timer.start();
        double cpuMs = 0;
        const ApplicationManagerModel model = rebuildOnWorker(facade, &cpuMs);
        rebuildMs.push_back(timer.nsecsElapsed() / 1e6);
        rebuildCpuMs.push_back(cpuMs);
        peakMiB.push_back(bench::peakResidentMiB());
        localEntries = model.getLocalEntries().size();
        remoteVersions = 0;
        for (const ApplicationManagerModelRemoteEntry& remoteEntry : model.getRemoteEntries())
            remoteVersions += remoteEntry.getRemoteItems().size();

        timer.restart();
        const QJsonObject page = model.toJSON(&pendingActions, &diskSize);
        jsonObjectMs.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        const QByteArray writtenByQt = QJsonDocument(page).toJson(QJsonDocument::Compact);
        qtWriterMs.push_back(timer.nsecsElapsed() / 1e6);
        // Twice: the first text after a rebuild and a later one.
        for (int request = 0; request < 2; ++request) {
            timer.restart();
            const QByteArray json = model.toJsonText(&pendingActions, &diskSize);
            (request == 0 ? jsonMs : jsonAgainMs).push_back(timer.nsecsElapsed() / 1e6);
            jsonKiB.push_back(json.size() / 1024.0);
            if (json != writtenByQt) {
                std::fprintf(stderr, "the page text differs from Qt's text of the page object\n");
                return 1;
            }
        }
    }

    // After the rebuilds: starting a tool forks this process, which leaves
    // every page of it copy-on-write, so that the next rebuild would pay a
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

    std::printf("model rebuild: %d tool types x %d builds (%d entries with icons), %d installed channels\n", TOOL_TYPES, BUILDS_PER_TYPE,
        TOOL_TYPES * BUILDS_PER_TYPE, INSTALLED_CHANNELS);
    std::printf("model: %d local entries, %d remote builds\n", localEntries, remoteVersions);
    std::printf("setting the feed (makes each entry's values, page form and text, on %d threads): %.1f ms\n", QThread::idealThreadCount(), setFeedMs);
    std::printf("first rebuild after the feed was set: %.1f ms (its thread's processor time %.1f ms)\n", rebuildMs.front(),
        rebuildCpuMs.front());
    printRow("rebuild time:", rebuildMs, "ms");
    printRow("rebuild thread's processor time:", rebuildCpuMs, "ms");
    printRow("rebuild peak resident memory:", peakMiB, "MiB");
    printRow("page JSON text, first after rebuild:", jsonMs, "ms");
    printRow("page JSON text, again:", jsonAgainMs, "ms");
    printRow("page object:", jsonObjectMs, "ms");
    printRow("page object through Qt's writer:", qtWriterMs, "ms");
    printRow("page JSON size:", jsonKiB, "KiB");
    std::printf("(ours only: no other program builds this model)\n\n");
    hashing.print();
    hashingOpenssl.print();
    std::printf("(the tools' times include starting them and reading 6000 files from the page cache; ours hashes the same\n"
                " data URLs in memory)\n");
    return 0;
}
