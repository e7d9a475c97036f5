// Reading the IDEs' recent projects: one recent-projects file with 2,000
// entries, each project with a metadata folder holding its name, a 10 KB
// icon and a workspace file. Figures: a cold search (every file parsed, every
// project folder read), a cached search (the file unchanged: projects come
// from the cache and only get their tool), and, for reference, a python3
// ElementTree script doing the same extraction and file checks. Then the
// peak resident memory of a cold search with 200 KB icons. Everything is
// generated in a temporary directory; log lines go nowhere.
#include "foundation/WorkerThread.h"
#include "installed/LocalApplicationsHistory.h"
#include "model/ApplicationManagerModel.h"
#include "toolconfig/OstrandProjectSource.h"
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
constexpr int RUNS = 7;

const char* PYTHON_READER = R"PY(
import base64, os, sys, xml.etree.ElementTree as ET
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
print(len(found))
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
        QThread::msleep(1);
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void print(const char* label, const std::vector<double>& values, const char* unit)
{
    std::printf("%-52s min %9.1f  median %9.1f  max %9.1f %s\n", label, *std::min_element(values.begin(), values.end()), median(values),
        *std::max_element(values.begin(), values.end()), unit);
}

double peakResidentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

double currentResidentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

void resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void silent(QtMsgType, const QMessageLogContext&, const QString&) { }

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(silent);
    QTemporaryDir dir;
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString config = dir.filePath(QStringLiteral("config"));
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    const QString file = makeFixture(home, config, 10 * 1024);
    const ApplicationManagerModel model = benchModel(dir.filePath(QStringLiteral("root")));
    std::printf("recent-projects file: %d entries, 10 KB icons, %lld KB\n", PROJECTS, QFileInfo(file).size() / 1024);

    std::vector<double> cold;
    std::vector<double> cached;
    int found = 0;
    for (int run = 0; run < RUNS; ++run) {
        // The model's entries are stored; the search that starts is awaited.
        ProjectCache coldCache;
        OstrandProjectSource coldSource(&coldCache, nullptr);
        coldSource.setModel(model);
        waitForWorkers();
        // A cold search: the cache forgets the file by a time before its own.
        coldCache.update(file, ProjectCacheItem({}, QDateTime::fromMSecsSinceEpoch(0)));
        QElapsedTimer timer;
        timer.start();
        found = coldSource.findProjects(QString()).size();
        cold.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        const int again = coldSource.findProjects(QString()).size();
        cached.push_back(timer.nsecsElapsed() / 1e6);
        if (again != found)
            std::fprintf(stderr, "cached search found %d, cold %d\n", again, found);
    }
    std::printf("projects found: %d\n", found);
    print("cold search (parse, folders, icons)", cold, "ms");
    print("cached search (file unchanged)", cached, "ms");

    QTemporaryDir scriptDir;
    const QString script = scriptDir.filePath(QStringLiteral("reader.py"));
    writeFile(script, PYTHON_READER);
    std::vector<double> python;
    for (int run = 0; run < RUNS; ++run) {
        QElapsedTimer timer;
        timer.start();
        QProcess reader;
        reader.start(QStringLiteral("python3"), { script, home, file });
        if (!reader.waitForFinished(120000) || reader.exitCode() != 0) {
            std::fprintf(stderr, "python3 reader failed: %s\n", reader.readAllStandardError().constData());
            return 1;
        }
        python.push_back(timer.nsecsElapsed() / 1e6);
        if (run == 0)
            std::printf("python3 ElementTree reader found: %s", reader.readAllStandardOutput().constData());
    }
    print("python3 ElementTree reader (whole process)", python, "ms");
    std::printf(
        "ratio cold / python3 (medians): %.2f, cached / python3: %.3f\n", median(cold) / median(python), median(cached) / median(python));

    // Peak memory of a cold search with 200 KB icons.
    QTemporaryDir bigDir;
    const QString bigHome = bigDir.filePath(QStringLiteral("home"));
    const QString bigConfig = bigDir.filePath(QStringLiteral("config"));
    qputenv("HOME", bigHome.toUtf8());
    qputenv("XDG_CONFIG_HOME", bigConfig.toUtf8());
    makeFixture(bigHome, bigConfig, 200 * 1024);
    std::vector<double> peaks;
    for (int run = 0; run < 3; ++run) {
        ProjectCache cache;
        OstrandProjectSource source(&cache, nullptr);
        const double before = currentResidentMiB();
        resetPeakResident();
        source.setModel(model);
        waitForWorkers();
        peaks.push_back(peakResidentMiB() - before);
    }
    print("peak resident growth, cold search, 200 KB icons", peaks, "MiB");
    return 0;
}
