// Reading the IDEs' recent projects: one recent-projects file with 2,000
// entries, each project with a metadata folder holding its name, a 10 KB
// icon and a workspace file. Figures: a cold search (every file parsed, every
// project folder read) beside a python3 ElementTree script doing the same
// extraction and file checks, run pair by pair in alternating order; and a
// cached search (the file unchanged: projects come from the cache and only
// get their tool), ours only, since the script keeps nothing between runs. Then, with 200 KB icons, the peak resident memory of a
// process doing one cold search (this program started again) beside the
// script's. Everything is generated in a temporary directory; log lines go
// nowhere.
// Usage: bench-recent_projects [pairs, default 7]
#include "foundation/WorkerThread.h"
#include "inventory/LocalApplicationsHistory.h"
#include "model/ApplicationManagerModel.h"
#include "model/OstrandProjectSource.h"
#include "support/ProcessMemory.h"
#include "support/SideBySide.h"
#include "toolconfig/ProjectCache.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int PROJECTS = 2000;
// The argument that makes this program run one cold search and end.
constexpr const char* ONE_SEARCH = "--one-cold-search";
// The plain interpreter, not whatever PATH finds first: a wrapper there (a
// version manager's shim, say) would add its own start-up to every run.
constexpr const char* PYTHON = "/usr/bin/python3";

const char* PYTHON_READER = R"PY(
import base64, os, resource, sys, xml.etree.ElementTree as ET
home, path = sys.argv[1], sys.argv[2]
root = ET.parse(path).getroot()
times = {}
for entry in root.iter("entry"):
    for option in entry.iter("option"):
        if option.get("name") == "projectOpenTimestamp":
            times[entry.get("key")] = option.get("value")
found = []
for option in root.iter("option"):
    if option.get("name") != "recentPaths":
        continue
    for item in option.find("list"):
        raw = item.get("value") or ""
        project = raw.replace("$USER_HOME$", home)
        if not os.path.exists(project):
            continue
        meta = os.path.join(project, ".orva")
        name = os.path.basename(project)
        try:
            with open(os.path.join(meta, ".name"), encoding="utf-8") as f:
                name = f.read().split("\0")[0].strip() or name
        except OSError:
            pass
        icon = ""
        for candidate in ("icon.png", "icon_dark.png"):
            icon_path = os.path.join(meta, candidate)
            if os.path.isfile(icon_path):
                with open(icon_path, "rb") as f:
                    icon = "data:image/png;base64," + base64.b64encode(f.read()).decode("ascii")
                break
        stamp = times.get(raw) or str(int(os.path.getmtime(os.path.join(meta, "workspace.xml")) * 1000))
        found.append((name, project, icon, stamp))
    break
# The projects found and the peak resident memory in KiB.
print(len(found), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
)PY";

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// 2,000 project folders and the recent-projects file that lists them.
QString makeFixture(const QString& home, const QString& config, int iconBytes)
{
    QByteArray icon(iconBytes, '\0');
    QRandomGenerator random(7);
    for (char& byte : icon)
        byte = static_cast<char>(random.bounded(256));
    QByteArray list;
    QByteArray info;
    for (int i = 0; i < PROJECTS; ++i) {
        const QString name = QStringLiteral("project-%1").arg(i, 4, 10, QLatin1Char('0'));
        const QString folder = home + QStringLiteral("/work/") + name;
        writeFile(folder + QStringLiteral("/.orva/.name"), "Project " + QByteArray::number(i) + "\n");
        writeFile(folder + QStringLiteral("/.orva/icon.png"), icon);
        writeFile(folder + QStringLiteral("/.orva/workspace.xml"), "<project version=\"4\"/>\n");
        const QByteArray raw = "$USER_HOME$/work/" + name.toUtf8();
        list += "      <option value=\"" + raw + "\" />\n";
        if (i % 2 == 0) {
            info += "      <entry key=\"" + raw + "\"><value><RecentProjectMetaInfo>" + "<option name=\"projectOpenTimestamp\" value=\""
                + QByteArray::number(1700000000000LL + i) + "\" />" + "</RecentProjectMetaInfo></value></entry>\n";
        }
    }
    const QString file = config + QStringLiteral("/Halvorn/BenchIDE1/options/recentProjects.xml");
    writeFile(file,
        "<application>\n  <component name=\"RecentProjectsManager\">\n    <option name=\"recentPaths\">\n      <list>\n" + list
            + "      </list>\n    </option>\n    <option name=\"additionalInfo\">\n      <map>\n" + info
            + "      </map>\n    </option>\n  </component>\n</application>\n");
    return file;
}

ApplicationManagerModel benchModel(const QString& installRoot)
{
    const QJsonObject configuration { { "directory", "BenchIDE*" }, { "recent_projects_filename", "recentProjects.xml" } };
    const QJsonObject entry { { "id", "bench-ide" }, { "name", "Bench IDE" }, { "build", "1" }, { "version", "1" },
        { "ostrand_platform", QJsonObject { { "config", QJsonArray { configuration } } } } };
    const QString installDir = installRoot + QStringLiteral("/apps/bench-ide/ch-0/1");
    ApplicationManagerModelLocalEntry local(LocalFeedItem::localApplication(entry, installDir, installDir, QStringLiteral("ch-0")));
    LocalApplicationsHistory history(installRoot + QStringLiteral("/history.json"), QJsonObject());
    local.setRootFeedItem(history);
    local.loadSettings(QJsonObject());
    return ApplicationManagerModel({ local }, {}, {});
}

void waitForWorkers()
{
    while (WorkerThread::runningTasks() > 0) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
}

void silent(QtMsgType, const QMessageLogContext&, const QString&) { }

// One run of the python3 reader: its wall time in ms and its peak resident
// memory in MiB, or negative figures when it failed.
struct ReaderRun {
    double ms = -1;
    double peakMiB = -1;
    int found = -1;
};

ReaderRun runReader(const QString& script, const QString& home, const QString& file)
{
    ReaderRun run;
    QElapsedTimer timer;
    timer.start();
    QProcess reader;
    reader.start(QString::fromLatin1(PYTHON), { script, home, file });
    if (!reader.waitForFinished(300000) || reader.exitCode() != 0) {
        std::fprintf(stderr, "python3 reader failed: %s\n", reader.readAllStandardError().constData());
        return run;
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    const QList<QByteArray> output = reader.readAllStandardOutput().trimmed().split(' ');
    if (output.size() != 2)
        return run;
    run.ms = ms;
    run.found = output.at(0).toInt();
    run.peakMiB = output.at(1).toDouble() / 1024.0;
    return run;
}

// A cold search of a fresh source (the cache forgets the file by a time
// before its own) and then a cached one; their times in ms.
struct SearchRun {
    double coldMs = -1;
    double cachedMs = -1;
    int found = -1;
};

SearchRun runSearches(const ApplicationManagerModel& model, const QString& file)
{
    SearchRun run;
    // The model's entries are stored; the search that starts is awaited.
    ProjectCache cache;
    OstrandProjectSource source(&cache, nullptr);
    source.setModel(model);
    waitForWorkers();
    cache.update(file, ProjectCacheItem({}, QDateTime::fromMSecsSinceEpoch(0)));
    QElapsedTimer timer;
    timer.start();
    const int found = source.findProjects(QString()).size();
    const double coldMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    const int again = source.findProjects(QString()).size();
    const double cachedMs = timer.nsecsElapsed() / 1e6;
    if (again != found) {
        std::fprintf(stderr, "cached search found %d, cold %d\n", again, found);
        return run;
    }
    return SearchRun { coldMs, cachedMs, found };
}

// One cold search in a process of its own, as the reader runs: the search
// of a fresh source in this program started with ONE_SEARCH, HOME and
// XDG_CONFIG_HOME; its peak resident memory in MiB, or -1.
double searchPeakMiB(const QString& home, const QString& config)
{
    QProcess search;
    search.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(ONE_SEARCH), home, config });
    if (!search.waitForFinished(300000) || search.exitCode() != 0) {
        std::fprintf(stderr, "one search failed: %s\n", search.readAllStandardError().constData());
        return -1;
    }
    const QList<QByteArray> output = search.readAllStandardOutput().trimmed().split(' ');
    return output.size() == 2 && output.at(0).toInt() == PROJECTS ? output.at(1).toDouble() : -1;
}

// The ONE_SEARCH mode: prints the projects found and the peak resident memory.
int oneSearch(const QString& home, const QString& config)
{
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    QTemporaryDir root;
    ProjectCache cache;
    OstrandProjectSource source(&cache, nullptr);
    source.setModel(benchModel(root.path()));
    waitForWorkers();
    std::printf("%d %.1f\n", source.getProjects().size(), bench::peakResidentMiB());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(silent);
    if (app.arguments().size() == 4 && app.arguments().at(1) == QLatin1String(ONE_SEARCH))
        return oneSearch(app.arguments().at(2), app.arguments().at(3));
    const int pairs = app.arguments().size() > 1 ? app.arguments().at(1).toInt() : bench::SideBySide::DEFAULT_PAIRS;
    QTemporaryDir dir;
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString config = dir.filePath(QStringLiteral("config"));
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    const QString file = makeFixture(home, config, 10 * 1024);
    const ApplicationManagerModel model = benchModel(dir.filePath(QStringLiteral("root")));
    std::printf("recent-projects file: %d entries, 10 KB icons, %lld KB\n", PROJECTS, QFileInfo(file).size() / 1024);

    QProcess version;
    version.start(QString::fromLatin1(PYTHON), { QStringLiteral("--version") });
    version.waitForFinished(30000);
    std::printf("python3 reader run as %s (%s)\n", PYTHON, version.readAllStandardOutput().trimmed().constData());

    QTemporaryDir scriptDir;
    const QString script = scriptDir.filePath(QStringLiteral("reader.py"));
    writeFile(script, PYTHON_READER);

    // One warm-up of each side, so that neither meets a cold page cache first.
    const SearchRun warmSearch = runSearches(model, file);
    const ReaderRun warmReader = runReader(script, home, file);
    std::printf("projects found: ours %d, python3 ElementTree reader %d\n", warmSearch.found, warmReader.found);
    if (warmSearch.found != PROJECTS || warmReader.found != PROJECTS)
        return 1;

    bench::SideBySide cold("cold search, 2,000 entries (parse, folders, icons)", "ours, cold", "python3 ElementTree reader");
    std::vector<double> cachedMs;
    const auto ours = [&] {
        const SearchRun run = runSearches(model, file);
        cold.addOurs(run.coldMs);
        if (run.cachedMs >= 0)
            cachedMs.push_back(run.cachedMs);
    };
    const auto reference = [&] {
        const ReaderRun run = runReader(script, home, file);
        cold.addReference(run.ms);
    };
    for (int pair = 0; pair < pairs; ++pair) {
        if (pair % 2 == 0) {
            ours();
            reference();
        } else {
            reference();
            ours();
        }
    }
    cold.print();
    const bench::Spread cached = bench::spreadOf(cachedMs);
    std::printf("cached search, 2,000 entries (file unchanged), ours only (%zu runs, load %.2f)\n", cachedMs.size(), bench::loadAverage());
    std::printf("  %-28s min %9.2f  median %9.2f  max %9.2f ms\n", "ours, cached", cached.min, cached.median, cached.max);
    std::printf("  (no reference: the script keeps nothing between runs, so beside it a cached search compares nothing)\n");

    // Peak memory of a cold search with 200 KB icons.
    QTemporaryDir bigDir;
    const QString bigHome = bigDir.filePath(QStringLiteral("home"));
    const QString bigConfig = bigDir.filePath(QStringLiteral("config"));
    qputenv("HOME", bigHome.toUtf8());
    qputenv("XDG_CONFIG_HOME", bigConfig.toUtf8());
    const QString bigFile = makeFixture(bigHome, bigConfig, 200 * 1024);
    std::printf("recent-projects file: %d entries, 200 KB icons\n", PROJECTS);
    bench::SideBySide memory(
        "peak resident memory of a process doing one cold search, 200 KB icons", "ours", "python3 ElementTree reader", "MiB");
    memory.runPairs(
        pairs, [&] { return searchPeakMiB(bigHome, bigConfig); }, [&] { return runReader(script, bigHome, bigFile).peakMiB; });
    memory.print();
    return cold.failures() + memory.failures() == 0 && static_cast<int>(cachedMs.size()) == pairs ? 0 : 1;
}
