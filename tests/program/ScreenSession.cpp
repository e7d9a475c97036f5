/*
 * Runs the program against a local publisher on an X display of its own and handles it from
 * outside: xwininfo finds the window, xdotool sends pointer and keys, and grabs of the window show
 * what it draws. start() comes first, since it brings up the display and the publisher and creates
 * the ProgramRun that later calls use. launch() then has the window's id and position recorded,
 * and grabs, clicks and key presses depend on both. The setup steps return an empty string on
 * success, else what went wrong.
 */
#include "ScreenSession.h"

#include "PageImages.h"

#include "support/ServiceAddresses.h"
#include "support/SettledImage.h"
#include "support/TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

namespace {
const QString WINDOW_NAME = QStringLiteral("Halvorn Ambrel");
} // namespace

// prepare runs once the publisher serves and the ProgramRun has its environment, but before the
// process starts, so it can still change variables or set faults. Any text it returns ends the
// start there.
QString ScreenSession::start(const QStringList& selfBuilds, const std::function<QString()>& prepare)
{
    if (!desktop.start(false))
        return QStringLiteral("no X server");
    if (!publisher.start(QStringLiteral(AMBREL_BINARY_DIR "/feed-keys"), selfBuilds))
        return QStringLiteral("no publisher: ") + publisher.errorText();
    program = std::make_unique<ProgramRun>(home.path(), programPath);
    // An offered update of the program itself is to be shown, not installed
    // at once by the automatic updates.
    QDir().mkpath(QFileInfo(settingsPath()).path());
    // QFile creates the file but not its missing folders, hence the mkpath before it.
    QFile settingsFile(settingsPath());
    if (!settingsFile.open(QIODevice::WriteOnly) || settingsFile.write(R"({"update":{"install_automatically":false}})") <= 0)
        return QStringLiteral("cannot write ") + settingsPath();
    // Closing flushes the buffered text to disk before the program starts and reads it.
    settingsFile.close();
    program->environment().insert(QStringLiteral("DISPLAY"), desktop.display());
    const QString servers = serverOverride.isEmpty() ? server() : serverOverride;
    program->useServicesAt(servers);
    if (prepare) {
        const QString prepared = prepare();
        if (!prepared.isEmpty())
            return prepared;
    }
    return launch();
}

// The same environment, the prepared one included.
QString ScreenSession::restart()
{
    // Taken by value, because the assignment below destroys the old ProgramRun and its environment
    // with it. The home folder stays the same, so settings and installed tools carry over; prepare
    // is not run again.
    const QProcessEnvironment environment = program->environment();
    program->stop();
    program = std::make_unique<ProgramRun>(home.path(), programPath);
    program->environment() = environment;
    return launch();
}

QString ScreenSession::launch()
{
    // The two waits follow one another: first the window has to be viewable, then the log has to
    // tell that the page loaded, as a mapped window alone says nothing of its content. Each has
    // its own 180 seconds.
    program->start(arguments);
    // Generous: browser programs start slowly on a loaded machine.
    if (!waitUntilPaced([this] { return desktop.isViewable(WINDOW_NAME); }, 180000, 50) || !program->waitForLog(pageLoaded, 180000))
        return QStringLiteral("no page window\n") + program->diagnostics() + desktop.windowTree();
    const QString located = locateWindow();
    return located.isEmpty() ? QString() : QStringLiteral("no window facts: ") + located;
}

QString ScreenSession::server() const { return QStringLiteral("http://127.0.0.1:%1").arg(publisher.port()); }

QString ScreenSession::settingsPath() const { return home.filePath(QStringLiteral(".local/share/Halvorn/Ambrel/.settings.json")); }

// Sets window and origin together, after all three values were found; on a failure both keep their
// former values and xwininfo's answer is returned as the reason.
QString ScreenSession::locateWindow() const
{
    const QString info = desktop.run(QStringLiteral("xwininfo"), { QStringLiteral("-name"), WINDOW_NAME });
    const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("Window id: (0x[0-9a-f]+)")).match(info);
    // The sign is optional because a window reaching past the left or top edge has negative
    // coordinates.
    const QRegularExpressionMatch x = QRegularExpression(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)")).match(info);
    const QRegularExpressionMatch y = QRegularExpression(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)")).match(info);
    if (!id.hasMatch() || !x.hasMatch() || !y.hasMatch())
        return info.isEmpty() ? QStringLiteral("no answer") : info;
    // Base 16 accepts the 0x prefix: "0x1a00007" becomes 27262983, which press() hands to xdotool
    // in decimal.
    window = id.captured(1).toULong(nullptr, 16);
    origin = QPoint(x.captured(1).toInt(), y.captured(1).toInt());
    return QString();
}

// A null grab may mean that the recorded id is out of date, so the window is looked up again and
// grabbed once more. The result can still be null.
QImage ScreenSession::image() const
{
    const QImage image = grabWindow(desktop, window);
    if (!image.isNull() || !locateWindow().isEmpty())
        return image;
    return grabWindow(desktop, window);
}

QImage ScreenSession::settled(const std::function<bool(const QImage&)>& condition, int timeoutMs) const
{
    // The condition is asked only of an image that has stood still for a
    // moment. A grab every 100 ms tells that as well as one every 20 ms,
    // and these waits fill most of a screen test: the faster pace made the
    // test process the busiest one of its run.
    return waitForSettledImage([this] { return image(); }, 1500, condition, timeoutMs, 100);
}

// Returns the settled tool list, or a null image when the consent was not taken.
QImage ScreenSession::acceptConsent() const
{
    // The prompt has an accent button too, so the button alone does not tell the list from the
    // prompt; five tools or more do. A negative x means that no button was found.
    const auto listShown = [](const QImage& image) { return toolsShown(image).size() >= 5 && accentButton(image).x() >= 0; };
    // On a loaded machine the prompt can stand still long enough to look
    // settled before the page takes clicks: the click is repeated, while the
    // prompt is still up, until the program logs the consent.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QImage consent = settled([](const QImage& image) { return accentButton(image).x() >= 0; });
        // A click of an earlier attempt can take effect after its wait ran out. The list is then
        // already up, and the log decides whether the consent counts.
        if (listShown(consent))
            return program->log().contains(QStringLiteral("Privacy Policy accepted")) ? consent : QImage();
        if (accentButton(consent).x() < 0)
            break;
        click(accentButton(consent));
        if (program->waitForLog(QStringLiteral("Privacy Policy accepted"), 30000))
            return settled(listShown);
    }
    return QImage();
}

void ScreenSession::xdotool(const QStringList& arguments) const { desktop.run(QStringLiteral("xdotool"), arguments); }

// The point is relative to the window: with the origin at (100, 50), a click at (20, 30) goes to
// (120, 80) on the display.
void ScreenSession::click(QPoint inWindow) const
{
    const QPoint at = origin + inWindow;
    xdotool(
        { QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1") });
    // Away again, so that no hover shows in the next image.
    xdotool({ QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("1023") });
}

// Hands the xdotool process to the caller, who owns it. Moving away is part of the same command,
// since a second process could overtake the click.
std::unique_ptr<QProcess> ScreenSession::startClick(QPoint inWindow) const
{
    const QPoint at = origin + inWindow;
    return desktop.start(QStringLiteral("xdotool"),
        { QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1"),
            QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("1023") });
}

void ScreenSession::scroll(int steps, const QString& button) const
{
    // X sends wheel clicks to the window under the pointer, so it is first put on a point inside
    // the page.
    const QPoint at = origin + QPoint(220, 450);
    xdotool({ QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
        QStringLiteral("--repeat"), QString::number(steps), QStringLiteral("--delay"), QStringLiteral("30"), button });
    xdotool({ QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("1023") });
}

void ScreenSession::press(const QStringList& keys) const
{
    // With --sync xdotool waits for the focus change before it sends the keys, which would
    // otherwise go to whatever had the focus. Several keys are pressed in turn, 60 ms apart.
    xdotool(QStringList { QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window), QStringLiteral("key"),
                QStringLiteral("--delay"), QStringLiteral("60") }
        + keys);
}

bool ScreenSession::installed(const char* toolId) const
{
    // Searches all levels below the folder for the tool's script, so "demo-ide" counts as
    // installed once a demo-ide.sh is found.
    QDirIterator it(home.filePath(QStringLiteral(".local/share")), QStringList { QStringLiteral("%1.sh").arg(QLatin1String(toolId)) },
        QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext();
}

QString ScreenSession::typeFolder(const char* toolId) const
{
    return home.filePath(QStringLiteral(".local/share/Halvorn/Ambrel/apps/") + QLatin1String(toolId));
}

QString ScreenSession::publishDemoFeed(const std::function<void(QJsonObject& entry)>& changeEntry, const QStringList& selfBuilds) const
{
    Result<QJsonObject> feed = publisher.demoFeed(selfBuilds);
    if (!feed.ok)
        return feed.error;
    QJsonArray entries = feed.value.value(QStringLiteral("entries")).toArray();
    for (QJsonValueRef value : entries) {
        // toObject() gives a copy, so the changed entry has to be assigned back through the
        // reference, and the array put back into the feed below.
        QJsonObject entry = value.toObject();
        changeEntry(entry);
        value = entry;
    }
    feed.value.insert(QStringLiteral("entries"), entries);
    const Result<void> published = publisher.publishFeed(
        QStringLiteral(AMBREL_BINARY_DIR "/feed-keys"), QString::fromLatin1(LocalPublisher::PUBLIC_FEED), feed.value);
    return published.ok ? QString() : published.error;
}

// Installs through a separate helper process, with no page involved. The publisher has to be
// running, as its port is part of the address, which makes start()'s prepare a fitting place for
// the call.
QString ScreenSession::installBeforeStart(const char* toolId, const QString& build, int stableMajorOrder) const
{
    const QString type = QLatin1String(toolId);
    const QJsonObject tool { { "isInstalled", false }, { "application_type", type },
        { "stable",
            QJsonObject { { "feed_item", QJsonObject { { "major_version", QJsonObject { { "order_value", stableMajorOrder } } } } } } } };
    const QJsonObject item { { "feed_item",
        QJsonObject { { "id", type }, { "build", build }, { "version", "any" }, { "package", QJsonObject { { "type", "tar.gz" } } } } } };
    const QJsonObject request { { "method", "installApplication" }, { "tool", tool }, { "item", item } };

    QProcessEnvironment environment = privateHomeEnvironment(home.path());
    // Without either display variable the helper has no desktop to connect to; it shares the
    // program's home, where the tool must end up.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    pointServicesAt(environment, server());
    QProcess installer;
    installer.setProcessEnvironment(environment);
    installer.start(
        QStringLiteral(AMBREL_API_CALL), { settingsPath(), QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)) });
    const bool finished = installer.waitForFinished(300000);
    const QString output = QString::fromUtf8(installer.readAllStandardOutput()).right(3000)
        + QString::fromUtf8(installer.readAllStandardError()).right(3000);
    // The exit code means something only after the process finished, so that is checked first. An
    // exit code of 0 is not enough: the tool's script must be on disk too.
    if (!finished || installer.exitCode() != 0 || !installed(toolId))
        return type + QStringLiteral(" was not installed:\n") + output;
    return QString();
}
