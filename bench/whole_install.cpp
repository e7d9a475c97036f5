// A whole install of a large tool package from the local publisher on
// 127.0.0.1, through the manager as the page starts it (download, checksum,
// extraction, marker, entries), against `curl -o f && sha256sum -c &&
// tar -xzf --no-same-owner --no-same-permissions` run one after another on
// the same package from the same server, pair by pair in alternating order.
// Each run installs a tool type of its own (the same package), so every
// install is a first one; the installed trees are removed outside the
// measured time, the first one after it was held against the reference's.
// Beside the wall time, the processor time and peak memory of each side: ours
// in this process (which the peak includes), the reference's shell with the
// commands it ran (its largest step's peak); the publisher's own is in
// neither. The package is generated in a temporary directory at run time
// and stays in the page cache for both sides.
//
// Usage: bench-whole_install [pairs, default 7]
#include "manager/ApplicationManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLoggingCategory>

#include "support/InstallReference.h"
#include "support/ManagerWorld.h"
#include "support/RunUsage.h"
#include "support/SideBySide.h"
#include "support/ToolTree.h"
#include "support/TreeManifest.h"

#include <cstdio>
#include <optional>

namespace {

constexpr int FILES = 8000;
const QString PACKAGE_PATH = QStringLiteral("/packages/bench-tool.tar.gz");

// The demo feed plus one entry per run, each a tool type of its own with
// the bench package.
QJsonObject benchFeed(ManagerWorld& world, int runs, qint64 size, const QString& sha256)
{
    QJsonObject feed = world.demoFeedWith(QStringLiteral("demo-ide"), [](QJsonObject&) {});
    QJsonArray entries = feed.value("entries").toArray();
    QJsonObject model;
    for (const QJsonValue& entry : entries) {
        const QJsonObject object = entry.toObject();
        if (object.value("id").toString() == QLatin1String("demo-ide")
            && object.value("package").toObject().value("os").toString() == QLatin1String("linux"))
            model = object;
    }
    for (int run = 0; run < runs; ++run) {
        QJsonObject entry = model;
        const QString type = QStringLiteral("bench-tool-%1").arg(run);
        entry.insert("id", type);
        entry.insert("name", QStringLiteral("Bench Tool %1").arg(run));
        entry.insert("order_value", 1000 + run);
        entry.remove("activation");
        QJsonObject package = entry.value("package").toObject();
        package.insert("url", world.publisher.url(PACKAGE_PATH).toString());
        package.insert("size", double(size));
        package.insert("command", "bin/bench-tool.sh");
        package.insert("strip_directories", 1);
        package.insert("checksums", QJsonArray { QJsonObject { { "alg", "sha-256" }, { "value", sha256 } } });
        entry.insert("package", package);
        QJsonObject platform = entry.value("ostrand_platform").toObject();
        platform.insert("shell_script_name", type);
        entry.insert("ostrand_platform", platform);
        entries.append(entry);
    }
    feed.insert("entries", entries);
    return feed;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    const int pairs = app.arguments().size() > 1 ? app.arguments().at(1).toInt() : bench::SideBySide::DEFAULT_PAIRS;

    ManagerWorld world;
    const Result<void> started = world.start();
    if (!started.ok) {
        std::fprintf(stderr, "the local publisher did not start: %s\n", qPrintable(started.error));
        return 1;
    }
    const QString packagePath = world.publisher.rootPath() + PACKAGE_PATH;
    const std::optional<bench::ToolPackage> package
        = bench::makeToolPackage(packagePath, world.dir.path(), FILES, 400, 17, QStringLiteral("bench-tool.sh"));
    if (!package) {
        std::fprintf(stderr, "cannot make the bench package\n");
        return 1;
    }
    const QString sha256 = package->sha256;
    if (!world.publishFeed(benchFeed(world, pairs, package->size, sha256)).ok) {
        std::fprintf(stderr, "cannot publish the bench feed\n");
        return 1;
    }
    world.refreshModel();
    std::printf("package: %lld files, %.0f MB unpacked, %.0f MB tar.gz, served by the local publisher on 127.0.0.1\n\n", package->files,
        package->treeBytes / 1e6, package->size / 1e6);

    const QString url = world.publisher.url(PACKAGE_PATH).toString();
    const QString work = world.dir.filePath("reference");
    const auto reference = [&] {
        const bench::RunUsage usage = bench::fetchCheckAndUnpack(work, url, sha256);
        QDir(work).removeRecursively();
        return usage;
    };
    // The first install's tree, held against the reference's but for the marker.
    const auto sameAsReference = [&](const QString& build) {
        const bool same
            = bench::fetchCheckAndUnpack(work, url, sha256).ms >= 0 && bench::sameTrees(build, work + "/tree", { ".feed", ".symlink" });
        QDir(work).removeRecursively();
        return same;
    };
    int run = 0;
    const auto ours = [&] {
        const QString type = QStringLiteral("bench-tool-%1").arg(run++);
        const QJsonObject tool = world.remoteTool(type);
        const QJsonObject item = world.remoteItem(type, tool.value("feed_item").toObject().value("build").toString());
        bool idle = false;
        bench::RunUsage usage = bench::inThisProcess([&] {
            world.manager->installApplication(tool, item);
            idle = world.waitUntilIdle();
            return idle;
        });
        const QString channel = world.channelDir(type, "ch-0");
        const QStringList builds = QDir(channel).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        const QString build = channel + "/" + builds.value(0);
        bool installed = idle && builds.size() == 1 && QFileInfo::exists(build + "/.feed");
        if (installed && run == 1)
            installed = sameAsReference(build);
        QDir(channel).removeRecursively();
        if (!installed) {
            std::fprintf(stderr, "install of %s failed (tool listed: %d, build listed: %d, idle: %d): %s\n", qPrintable(type),
                !tool.isEmpty(), !item.isEmpty(), idle, qPrintable(world.notifications.errors().join("; ")));
        }
        if (!installed)
            usage.ms = -1;
        return usage;
    };
    bench::SideBySideUsage install(
        "whole install from the local publisher", "ApplicationManager install", "curl -o f && sha256sum -c && tar -xzf (no owners, umask)");
    install.runPairs(pairs, ours, reference);
    install.print();
    world.waitUntilAllTasksEnded();
    return install.failures() == 0 ? 0 : 1;
}
