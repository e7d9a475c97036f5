// A long run of the real program as a user drives it, on a private X server
// against the local publisher's demo feed: an update of a tool installed at
// an older build, then, until the time is up (--minutes, 20 by default),
// rounds of installing the first tool offered, a second start of the
// program, and uninstalling that tool again through its row menu. At the end
// the program is asked to quit as the session manager does (SIGTERM), and
// the log's lines are counted by level, with the lines that look like the
// toolkit's or the engine's own traces counted apart. The screens kept and a
// copy of the log are left in "long-run-screens" in the current folder.
#include "PageImages.h"
#include "ScreenSession.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <functional>

namespace {

const QString OLDER_IDE = QStringLiteral("261.1200.7");
const QString NEWER_IDE = QStringLiteral("261.2300.15");
const QColor DANGER(0xc7, 0x36, 0x36);

// Where the screens of the run go, for a look at what the user saw.
QString screensFolder()
{
    const QString folder = QDir::currentPath() + QStringLiteral("/long-run-screens");
    QDir().mkpath(folder);
    return folder;
}

void keep(const QImage& image, const QString& name) { image.save(screensFolder() + QLatin1Char('/') + name + QStringLiteral(".png")); }

void say(const QString& text)
{
    std::fprintf(stderr, "[long-run] %s\n", qPrintable(text));
    std::fflush(stderr);
}

// Publishes the local publisher's demo feed with the entries that keep holds.
QString publishFeed(const ScreenSession& session, const std::function<bool(const QJsonObject&)>& keep)
{
    Result<QJsonObject> feed = session.publisher.demoFeed();
    if (!feed.ok)
        return feed.error;
    QJsonArray entries;
    for (const QJsonValue entry : feed.value.value(QStringLiteral("entries")).toArray())
        if (keep(entry.toObject()))
            entries.append(entry);
    feed.value.insert(QStringLiteral("entries"), entries);
    const Result<void> published = session.publisher.publishFeed(
        QStringLiteral(AMBREL_BINARY_DIR "/feed-keys"), QString::fromLatin1(LocalPublisher::PUBLIC_FEED), feed.value);
    return published.ok ? QString() : published.error;
}

bool hasBuild(const ScreenSession& session, const char* toolId, const QString& build)
{
    QDirIterator it(session.home.filePath(QStringLiteral(".local/share")), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString folder = it.next();
        if (QFileInfo(folder).fileName() == build && folder.contains(QStringLiteral("/apps/%1/").arg(QLatin1String(toolId)))
            && QFileInfo::exists(folder + QStringLiteral("/.feed")))
            return true;
    }
    return false;
}

QStringList installedTools(const ScreenSession& session)
{
    QStringList tools;
    for (const DemoTool& tool : DEMO_TOOLS)
        if (session.installed(tool.id))
            tools << QLatin1String(tool.id);
    return tools;
}

// The Install button of the topmost tool not installed yet, or (-1, -1).
QPoint firstInstallButton(const ScreenSession& session, const QImage& image)
{
    int top = -1;
    for (const DemoTool& tool : DEMO_TOOLS) {
        const int toolTop = iconTop(image, tool.id);
        if (toolTop >= 0 && !session.installed(tool.id) && (top < 0 || toolTop < top))
            top = toolTop;
    }
    if (top < 0)
        return QPoint(-1, -1);
    const int bandTop = qMax(0, top - 10);
    const QPoint inBand = accentButton(image.copy(0, bandTop, image.width(), 44));
    return inBand.x() < 0 ? inBand : inBand + QPoint(0, bandTop);
}

// Clicks the first offered tool's Install and accepts an agreement sheet if one
// comes up; true once a tool more is installed.
bool installFirstOffered(ScreenSession& session, QString* installedTool)
{
    const QStringList before = installedTools(session);
    const QImage list = session.settled([&session](const QImage& image) { return firstInstallButton(session, image).x() >= 0; }, 60000);
    if (firstInstallButton(session, list).x() < 0) {
        keep(list, QStringLiteral("no-install-button"));
        return false;
    }
    session.click(firstInstallButton(session, list));
    // A click the page was too busy to take shows nothing: it is repeated,
    // as a user would, once the screen has stayed as it was for a while.
    QElapsedTimer sinceClick;
    sinceClick.start();
    bool repeated = false;
    const bool done = waitUntil(
        [&] {
            const QImage now = session.image();
            if (accentButton(now).y() > 450 && installedTools(session) == before)
                session.click(accentButton(now)); // an agreement sheet
            else if (!repeated && sinceClick.elapsed() > 30000 && now == list) {
                repeated = true;
                session.click(firstInstallButton(session, list));
            }
            return installedTools(session).size() > before.size();
        },
        180000);
    for (const QString& tool : installedTools(session))
        if (!before.contains(tool))
            *installedTool = tool;
    return done;
}

bool uninstall(ScreenSession& session, const QString& toolId)
{
    const QByteArray id = toolId.toLatin1();
    const QImage list = session.settled([&](const QImage& image) { return rowMenuButton(image, id.constData()).x() >= 0; }, 60000);
    const QPoint more = rowMenuButton(list, id.constData());
    if (more.x() < 0)
        return false;
    session.click(more);
    QThread::msleep(800);
    // The menu's last item uninstalls; Down stops at the last item.
    QStringList keys { QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60") };
    for (int i = 0; i < 15; ++i)
        keys << QStringLiteral("Down");
    session.xdotool(keys << QStringLiteral("Return"));
    const QImage confirm = session.settled([](const QImage& image) { return filledButton(image, DANGER).y() > 450; }, 60000);
    if (filledButton(confirm, DANGER).y() <= 450)
        return false;
    session.click(filledButton(confirm, DANGER));
    const bool gone = waitUntil([&] { return !session.installed(id.constData()); }, 180000);
    // A feedback sheet, where the tool's entry asks for one, closes with
    // Escape (which without a sheet would close the window to the tray).
    const QImage after = session.settled([](const QImage&) { return true; }, 10000);
    if (accentButton(after).y() > 450)
        session.xdotool({ QStringLiteral("key"), QStringLiteral("Escape") });
    return gone;
}

bool secondStart(ScreenSession& session)
{
    ProgramRun second(session.home.path());
    second.environment() = session.program->environment();
    // As a user starts it again: no options, so the first instance shows its window.
    second.startBare();
    return second.waitForExit(120000) && second.exitCode() == 0;
}

void countLog(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        say(QStringLiteral("no log at ") + path);
        return;
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QMap<QString, int> byLevel;
    int toolkitTraces = 0;
    const QRegularExpression level(QStringLiteral("\\b(DEBUG|INFO|WARN|ERROR|FATAL)\\b"));
    const QRegularExpression trace(QStringLiteral("Marking QRect|Flushing|qt\\.widgets\\.painting|qt\\.qpa\\.|qt\\.webengine|js:"));
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = level.match(line);
        byLevel[match.hasMatch() ? match.captured(1) : QStringLiteral("(continuation)")] += 1;
        toolkitTraces += trace.match(line).hasMatch() ? 1 : 0;
        if (match.hasMatch() && (match.captured(1) == QLatin1String("ERROR") || match.captured(1) == QLatin1String("WARN")))
            std::printf("    %s\n", qPrintable(line.left(240)));
    }
    std::printf("log %s: %d lines\n", qPrintable(path), int(lines.size()));
    for (auto it = byLevel.cbegin(); it != byLevel.cend(); ++it)
        std::printf("  %-15s %d\n", qPrintable(it.key()), it.value());
    std::printf("  toolkit/engine traces: %d\n", toolkitTraces);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int minutes = 20;
    const QStringList arguments = app.arguments();
    const int at = arguments.indexOf(QStringLiteral("--minutes"));
    if (at > 0 && at + 1 < arguments.size())
        minutes = arguments.at(at + 1).toInt();

    ScreenSession session;
    // The program first sees a feed whose newest demo IDE is the older
    // build, installed before it starts; the whole feed comes later.
    const auto prepare = [&session]() -> QString {
        const QString published = publishFeed(session, [](const QJsonObject& entry) {
            return entry.value(QStringLiteral("id")).toString() != QLatin1String("demo-ide")
                || entry.value(QStringLiteral("build")).toString() != NEWER_IDE;
        });
        return published.isEmpty() ? session.installBeforeStart("demo-ide", OLDER_IDE) : published;
    };
    const QString started = session.start({}, prepare);
    if (!started.isEmpty()) {
        say(QStringLiteral("no start: ") + started);
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    if (session.acceptConsent().isNull()) {
        say(QStringLiteral("no consent prompt or no tool list"));
        return 1;
    }
    int installs = 0, updates = 0, uninstalls = 0, secondStarts = 0, failures = 0;

    // The newer build appears with the whole feed, after a refresh from the
    // header; the demo IDE's row, the first, then offers its update.
    const QString published = publishFeed(session, [](const QJsonObject&) { return true; });
    if (!published.isEmpty()) {
        say(QStringLiteral("cannot publish the feed: ") + published);
        return 1;
    }
    const QImage before = session.settled([](const QImage& image) { return settingsButton(image).x() >= 0; }, 60000);
    session.click(settingsButton(before) - QPoint(37, 0));
    const QImage list = session.settled([&](const QImage& image) { return image != before && accentButton(image).x() >= 0; }, 60000);
    keep(list, QStringLiteral("update-offered"));
    session.click(accentButton(list));
    if (waitUntil([&] { return hasBuild(session, "demo-ide", NEWER_IDE); }, 180000)) {
        ++updates;
        say(QStringLiteral("updated demo-ide to ") + NEWER_IDE);
    } else {
        ++failures;
        say(QStringLiteral("the update did not finish"));
        keep(session.image(), QStringLiteral("update-failed"));
    }

    while (clock.elapsed() < qint64(minutes) * 60000) {
        QString tool;
        if (installFirstOffered(session, &tool)) {
            ++installs;
            say(QStringLiteral("installed %1 at %2 s").arg(tool).arg(clock.elapsed() / 1000));
        } else {
            ++failures;
            say(QStringLiteral("no install at %1 s").arg(clock.elapsed() / 1000));
            keep(session.image(), QStringLiteral("no-install-%1").arg(clock.elapsed() / 1000));
        }
        if (secondStart(session))
            ++secondStarts;
        else
            ++failures;
        if (!tool.isEmpty()) {
            if (uninstall(session, tool))
                ++uninstalls;
            else {
                ++failures;
                say(QStringLiteral("could not uninstall ") + tool);
            }
        }
    }

    ::kill(pid_t(session.program->pid()), SIGTERM);
    const bool ended = session.program->waitForExit(30000);
    std::printf("%d minutes: %d updates, %d installs, %d uninstalls, %d second starts, %d failures; ended on SIGTERM: %s, exit %d\n",
        minutes, updates, installs, uninstalls, secondStarts, failures, ended ? "yes" : "no", session.program->exitCode());
    countLog(session.program->logPath());
    QFile::copy(session.program->logPath(), screensFolder() + QStringLiteral("/log.txt"));
    return failures == 0 && ended && session.program->exitCode() == 0 ? 0 : 1;
}
