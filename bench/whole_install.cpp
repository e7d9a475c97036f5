// A whole install of a large tool package from the local publisher on
// 127.0.0.1, through the manager as the page starts it (download, checksum,
// extraction, marker, entries), against `curl -o f && sha256sum -c &&
// tar -xzf` run one after another on the same package from the same server,
// pair by pair in alternating order. Each run installs a tool type of its own
// (the same package), so every install is a first one; the installed trees
// are removed outside the measured time. The package is generated in a
// temporary directory at run time and stays in the page cache for both sides.
//
// Usage: bench-whole_install [pairs, default 7]
#include "manager/ApplicationManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QLoggingCategory>

#include "support/ManagerWorld.h"
#include "support/SideBySide.h"
#include "support/ToolTree.h"

#include <cstdio>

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
    const QString tree = world.dir.filePath("tree");
    const QString package = world.publisher.rootPath() + PACKAGE_PATH;
    QDir().mkpath(QFileInfo(package).absolutePath());
    const qint64 treeBytes = bench::generateToolTree(tree, FILES, 400, 17);
    QDir().mkpath(tree + "/tool/bin");
    QFile script(tree + "/tool/bin/bench-tool.sh");
    if (!script.open(QIODevice::WriteOnly) || script.write("#!/bin/sh\n") != 10)
        return 1;
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    QByteArray sum;
    if (treeBytes < 0 || !bench::run("tar", { "-czf", package, "-C", tree, "tool" }) || !bench::run("sha256sum", { package }, &sum))
        return 1;
    QDir(tree).removeRecursively();
    const QString sha256 = QString::fromLatin1(sum.left(64));
    const qint64 packageSize = QFileInfo(package).size();
    if (!world.publishFeed(benchFeed(world, pairs, packageSize, sha256)).ok) {
        std::fprintf(stderr, "cannot publish the bench feed\n");
        return 1;
    }
    world.refreshModel();
    std::printf("package: %d files, %.0f MB unpacked, %.0f MB tar.gz, served by the local publisher on 127.0.0.1\n\n", FILES + 1,
        treeBytes / 1e6, packageSize / 1e6);

    int run = 0;
    const auto ours = [&]() -> double {
        const QString type = QStringLiteral("bench-tool-%1").arg(run++);
        const QJsonObject tool = world.remoteTool(type);
        const QJsonObject item = world.remoteItem(type, tool.value("feed_item").toObject().value("build").toString());
        QElapsedTimer timer;
        timer.start();
        world.manager->installApplication(tool, item);
        const bool idle = world.waitUntilIdle();
        const double ms = timer.nsecsElapsed() / 1e6;
        const QString channel = world.channelDir(type, "ch-0");
        const bool installed = idle && QDir(channel).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() == 1
            && QFileInfo::exists(channel + "/" + QDir(channel).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0) + "/.feed");
        QDir(channel).removeRecursively();
        if (!installed) {
            std::fprintf(stderr, "install of %s failed (tool listed: %d, build listed: %d, idle: %d): %s\n", qPrintable(type),
                !tool.isEmpty(), !item.isEmpty(), idle, qPrintable(world.notifications.errors().join("; ")));
        }
        return installed ? ms : -1;
    };
    const QString url = world.publisher.url(PACKAGE_PATH).toString();
    const QString work = world.dir.filePath("reference");
    const auto reference = [&]() -> double {
        QDir().mkpath(work + "/tree");
        const QString script = QStringLiteral("curl -sS -o \"$1/f.tar.gz\" \"$2\" && echo \"$3  $1/f.tar.gz\" | sha256sum -c --quiet && "
                                              "tar -xzf \"$1/f.tar.gz\" -C \"$1/tree\" --strip-components=1");
        QElapsedTimer timer;
        timer.start();
        const bool ok = bench::run("sh", { "-c", script, "sh", work, url, sha256 });
        const double ms = timer.nsecsElapsed() / 1e6;
        QDir(work).removeRecursively();
        return ok ? ms : -1;
    };
    bench::SideBySide install("whole install from the local publisher", "ApplicationManager install",
        "curl -o f && sha256sum -c && tar -xzf");
    install.runPairs(pairs, ours, reference);
    install.print();
    world.waitUntilAllTasksEnded();
    return install.failures() == 0 ? 0 : 1;
}
