// A whole install through the real program as a user starts it: the release
// program on a private X server with a fresh home, against the local
// publisher's demo feed whose demo IDE comes as a large generated package
// (800 MB+ of tar.gz, many files of partly compressible content); the first
// start's consent is accepted and the first row's Install button clicked by
// pointer. Timed from the click to the program's log line for the written
// marker ("Installed to"), against `curl -o f && sha256sum -c && tar -xzf
// --no-same-owner --no-same-permissions` of the same package from a publisher
// of its own, pair by pair in alternating order. Each of our runs is a fresh
// program in a fresh home (its start is not timed); one unrecorded run of
// each side comes first, and the tree it installed is held against the
// reference's. Beside the wall time, the processor time and peak memory of
// each side: the program's whole process tree from the click until the bench
// reads the marker's line (it looks every 100 ms; processes that end before
// then are left out), the sum of its processes' peaks over that stretch; the
// reference's shell with the commands it ran (its largest step's peak). The
// package is generated in a temporary directory at run time and stays in the
// page cache for both sides.
//
// Usage: bench-cef-page-install [pairs, default 7] [files in the package, default 12000]
#include "PageImages.h"
#include "ScreenSession.h"

#include "support/InstallReference.h"
#include "support/ProgramEnvironment.h"
#include "support/RunUsage.h"
#include "support/SideBySide.h"
#include "support/ToolTree.h"
#include "support/TreeManifest.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

#include <unistd.h>

namespace {

const QString PACKAGE_PATH = QStringLiteral("/packages/bench-ide.tar.gz");
const QString INSTALLED_LINE = QStringLiteral("Installed to");
const QString TOOL = QStringLiteral("demo-ide");
// Every 101st file is an 8 MB archive, alternately random and text-like:
// about 1.1 GB unpacked, 850 MB packed at 12,000 files.
constexpr int LARGE_EVERY = 101;
constexpr int DEFAULT_FILES = 12000;
// A failed install leaves the program running: give up after this long.
constexpr qint64 INSTALL_LIMIT_MS = 300000;

void say(const QString& text)
{
    std::fprintf(stderr, "[page-install] %s\n", qPrintable(text));
    std::fflush(stderr);
}

// Serves the package file at PACKAGE_PATH of the publisher, by a hard link
// (the publisher serves nothing that leads out of its folder).
bool serve(const LocalPublisher& publisher, const QString& packageFile)
{
    const QString served = publisher.rootPath() + PACKAGE_PATH;
    QDir().mkpath(QFileInfo(served).absolutePath());
    QFile::remove(served);
    return ::link(QFile::encodeName(packageFile).constData(), QFile::encodeName(served).constData()) == 0
        || QFile::copy(packageFile, served);
}

// The demo IDE's Linux builds all come as the bench package.
void offerBenchPackage(QJsonObject& entry, const QString& url, const bench::ToolPackage& package)
{
    QJsonObject files = entry.value(QStringLiteral("package")).toObject();
    if (entry.value(QStringLiteral("id")).toString() != TOOL || files.value(QStringLiteral("os")).toString() != QLatin1String("linux"))
        return;
    files.insert(QStringLiteral("url"), url);
    files.insert(QStringLiteral("type"), QStringLiteral("tar.gz"));
    files.insert(QStringLiteral("size"), double(package.size));
    files.insert(QStringLiteral("command"), QStringLiteral("bin/%1.sh").arg(TOOL));
    files.insert(QStringLiteral("strip_directories"), 1);
    files.insert(QStringLiteral("checksums"),
        QJsonArray { QJsonObject { { QStringLiteral("alg"), QStringLiteral("sha-256") }, { QStringLiteral("value"), package.sha256 } } });
    entry.insert(QStringLiteral("package"), files);
}

struct LoggedInstall {
    qint64 atMs = -1; // ms since the epoch, from the line's local time stamp
    QString folder;
};

// The program's line for the written marker: when, and into which folder.
std::optional<LoggedInstall> installedLine(const QString& log)
{
    static const QRegularExpression line(QStringLiteral("(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\\.(\\d{3})[^\\n]*") + INSTALLED_LINE
        + QStringLiteral("\\s+\"([^\"]+)\""));
    const QRegularExpressionMatch match = line.match(log);
    if (!match.hasMatch())
        return std::nullopt;
    const QDateTime at = QDateTime::fromString(match.captured(1), Qt::ISODate);
    if (!at.isValid())
        return std::nullopt;
    return LoggedInstall { at.toMSecsSinceEpoch() + match.captured(2).toInt(), match.captured(3) };
}

// One install by a click in a freshly started program: ms from the click to
// the marker's log line (-1 when there was none) and what the program's
// process tree used meanwhile. checkTree, when given, is shown the installed
// build's folder before the program ends and may fail the run.
bench::RunUsage installByClick(
    const QString& packageFile, const bench::ToolPackage& package, const std::function<bool(const QString&)>& checkTree = {})
{
    ScreenSession session;
    const QString started = session.start({}, [&] {
        if (!serve(session.publisher, packageFile))
            return QStringLiteral("cannot serve the package");
        // Every service of the program at the local publisher: nothing of the
        // timed run looks up an outside host.
        pointServicesAt(session.program->environment(), session.server());
        const QString url = session.publisher.url(PACKAGE_PATH).toString();
        return session.publishDemoFeed([&](QJsonObject& entry) { offerBenchPackage(entry, url, package); });
    });
    if (!started.isEmpty()) {
        say(QStringLiteral("the program did not start: ") + started);
        return {};
    }
    const QImage available = session.acceptConsent();
    const QStringList tools = toolsShown(available);
    if (tools.value(0) != TOOL || accentButton(available).x() < 0) {
        say(QStringLiteral("no tool list with the demo IDE first (%1)").arg(tools.join(QLatin1Char(' '))));
        return {};
    }
    const bench::TreeStretch stretch(session.program->pid());
    const qint64 clickMs = QDateTime::currentMSecsSinceEpoch();
    session.click(accentButton(available));
    // The moment comes from the line's stamp: the log is read only now and
    // then, to take no processor time from the install.
    std::optional<LoggedInstall> installed;
    QElapsedTimer waited;
    waited.start();
    while (!(installed = installedLine(session.program->log())) && session.program->pid() != 0 && waited.elapsed() < INSTALL_LIMIT_MS) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(100);
    }
    const bench::TreeUsage used = stretch.sinceStart();
    if (!installed) {
        say(QStringLiteral("no install:\n") + session.program->diagnostics());
        return {};
    }
    if (checkTree && !checkTree(installed->folder))
        return {};
    return { double(installed->atMs - clickMs), used.cpuMs, used.peakMiB, stretch.heldAtStartMiB() };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int pairs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : bench::SideBySide::DEFAULT_PAIRS;
    const int files = argc > 2 ? std::max(100, QByteArray(argv[2]).toInt()) : DEFAULT_FILES;

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/ambrel-page-install-XXXXXX"));
    const QString packageFile = work.filePath(QStringLiteral("bench-ide.tar.gz"));
    const std::optional<bench::ToolPackage> package
        = bench::makeToolPackage(packageFile, work.path(), files, LARGE_EVERY, 23, TOOL + QStringLiteral(".sh"));
    LocalPublisher referenceServer;
    if (!package || !referenceServer.start() || !serve(referenceServer, packageFile)) {
        std::fprintf(stderr, "cannot make or serve the bench package\n");
        return 1;
    }
    std::printf("package: %lld files, %.0f MB unpacked, %.0f MB tar.gz, served by the local publisher on 127.0.0.1\n\n", package->files,
        package->treeBytes / 1e6, package->size / 1e6);

    const QString url = referenceServer.url(PACKAGE_PATH).toString();
    const QString referenceWork = work.filePath(QStringLiteral("reference"));
    const auto reference = [&] {
        const bench::RunUsage usage = bench::fetchCheckAndUnpack(referenceWork, url, package->sha256);
        QDir(referenceWork).removeRecursively();
        return usage;
    };
    const auto ours = [&] { return installByClick(packageFile, *package); };

    // The warm-up pair, and the installed tree against the reference's but
    // for the marker.
    const double firstInstall = installByClick(packageFile, *package, [&](const QString& build) {
        const bool same = bench::fetchCheckAndUnpack(referenceWork, url, package->sha256).ms >= 0
            && bench::sameTrees(build, referenceWork + QStringLiteral("/tree"), { QStringLiteral(".feed"), QStringLiteral(".symlink") });
        QDir(referenceWork).removeRecursively();
        return same;
    }).ms;
    if (firstInstall < 0) {
        std::fprintf(stderr, "the first install failed or its tree differs from the reference's\n");
        return 1;
    }
    std::printf("first install (unrecorded): %.0f ms; its tree equals the reference's\n\n", firstInstall);

    bench::SideBySideUsage install("whole install through the program: Install click to marker", "program (page click)",
        "curl && sha256sum -c && tar -xzf (no owners, umask)");
    install.runPairs(pairs, ours, reference);
    install.print();
    return install.failures() == 0 ? 0 : 1;
}
