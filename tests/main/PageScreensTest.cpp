#include "PageImages.h"
#include "PrivateDesktop.h"
#include "ProgramRun.h"

#include "foundation/PublisherServices.h"
#include "support/LocalPublisher.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <set>

// The page of the real program, driven only by real input (pointer and
// keys through xdotool) on a private X server, against the local publisher's
// demo feed: it installs a demo tool and compares the screens with their
// reference images (AMBREL_UPDATE_REFERENCES=1 rewrites them). The feed
// also offers a newer build of the program itself, and the demo tool to
// install asks for an agreement first. Uninstalling that tool again shows
// the feedback sheet of its feed entry.

namespace {

const QString WINDOW_NAME = QStringLiteral("Halvorn Ambrel");
const QString SELF_BUILD = QStringLiteral("2.0.1");
// A picture the notes of the program's update ask for: the page must never
// fetch it.
const QString NOTES_PICTURE = QStringLiteral("/notes/picture.png");
const QColor ACCENT(0x2f, 0x6f, 0xde);
const QColor DANGER(0xc7, 0x36, 0x36);

// Share of pixels whose colour differs by more than a small step in any
// channel: text hinting moves a few edge pixels, a changed screen many.
double differingShare(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 1.0;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += near(a.pixelColor(x, y), b.pixelColor(x, y), 24) ? 0 : 1;
    return double(differing) / (double(a.width()) * a.height());
}

int distinctColours(const QImage& image)
{
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

// The top edge of the tool's icon in the image, or -1.
int iconTop(const QImage& image, const char* toolId)
{
    QColor colour;
    for (const DemoTool& tool : DEMO_TOOLS)
        if (qstrcmp(tool.id, toolId) == 0)
            colour = tool.colour;
    for (int y = 0; y + 20 <= image.height(); ++y)
        for (int x = 0; x + 20 <= image.width(); x += 2)
            if (near(image.pixelColor(x, y), colour, 6) && near(image.pixelColor(x + 19, y + 19), colour, 6)
                && near(image.pixelColor(x, y + 19), colour, 6))
                return y;
    return -1;
}

// The topmost button filled with the colour: a run of at least 30 pixels of
// it whose left end stays that colour for 12 rows. Its point to click.
QPoint filledButton(const QImage& image, QColor colour)
{
    for (int y = 0; y + 12 < image.height(); ++y) {
        int run = 0;
        for (int x = 0; x < image.width(); ++x) {
            run = near(image.pixelColor(x, y), colour, 4) ? run + 1 : 0;
            if (run != 30)
                continue;
            const int left = x - 29;
            bool tall = true;
            for (int dy = 0; dy < 12 && tall; ++dy)
                tall = near(image.pixelColor(left + 2, y + dy), colour, 4);
            if (tall)
                return QPoint(left + 15, y + 8);
        }
    }
    return QPoint(-1, -1);
}

QPoint accentButton(const QImage& image) { return filledButton(image, ACCENT); }

bool dark(QColor colour) { return colour.lightness() < 128; }

// The row menu button of a tool's row: the rightmost dark glyph level with
// the tool's icon, left of the scroll bar.
QPoint rowMenuButton(const QImage& image, const char* toolId)
{
    const int top = iconTop(image, toolId);
    if (top < 0)
        return QPoint(-1, -1);
    for (int x = image.width() - 20; x > image.width() / 2; --x)
        for (int y = top; y < top + 32 && y < image.height(); ++y)
            if (dark(image.pixelColor(x, y)))
                return QPoint(x - 4, top + 16);
    return QPoint(-1, -1);
}

// A point on the lowest line of text that after shows below the point from
// and before did not: the last item of a menu opened there.
QPoint lowestNewText(const QImage& before, const QImage& after, QPoint from)
{
    if (before.size() != after.size())
        return QPoint(-1, -1);
    for (int y = after.height() - 1; y > from.y(); --y)
        for (int x = qMax(0, from.x() - 300); x < qMin(after.width(), from.x() + 30); ++x)
            if (dark(after.pixelColor(x, y)) && !near(after.pixelColor(x, y), before.pixelColor(x, y), 24))
                return QPoint(x, y - 4);
    return QPoint(-1, -1);
}

// The last tab: the rightmost run of dark text in the tab row, whose gaps
// are narrower than those between tabs.
QPoint lastTab(const QImage& image)
{
    auto darkColumn = [&image](int x) {
        for (int y = 52; y < 76; ++y)
            if (image.pixelColor(x, y).lightness() < 140)
                return true;
        return false;
    };
    int right = image.width() - 1;
    while (right > 0 && !darkColumn(right))
        --right;
    if (right <= 0)
        return QPoint(-1, -1);
    int left = right;
    for (int gap = 0; left > 0 && gap < 12; --left)
        gap = darkColumn(left - 1) ? 0 : gap + 1;
    return QPoint((left + right) / 2, 63);
}

struct ScreenSession {
    PrivateDesktop desktop;
    LocalPublisher publisher;
    QTemporaryDir home { QDir::tempPath() + QStringLiteral("/ambrel-screens-XXXXXX") };
    std::unique_ptr<ProgramRun> program;
    // A test's own change of each feed entry, on top of the common ones.
    std::function<void(QJsonObject& entry)> changeEntry;
    mutable unsigned long window = 0;
    mutable QPoint origin;

    // Empty once the program's page shows, else what went wrong.
    QString start()
    {
        if (!desktop.start(false))
            return QStringLiteral("no X server");
        if (!publisher.start(QStringLiteral(AMBREL_BINARY_DIR "/feed-keys"), { SELF_BUILD }))
            return QStringLiteral("no publisher: ") + publisher.errorText();
        const Result<void> published = publishFeed();
        if (!published.ok)
            return published.error;
        program = std::make_unique<ProgramRun>(home.path());
        // The program's own update is to be shown, not installed at once by
        // the automatic updates.
        const QString settings = home.filePath(QStringLiteral(".local/share/Halvorn/Ambrel/.settings.json"));
        QDir().mkpath(QFileInfo(settings).path());
        QFile settingsFile(settings);
        if (!settingsFile.open(QIODevice::WriteOnly) || settingsFile.write(R"({"update":{"install_automatically":false}})") <= 0)
            return QStringLiteral("cannot write ") + settings;
        settingsFile.close();
        const QString server = QStringLiteral("http://127.0.0.1:%1").arg(publisher.port());
        program->environment().insert(QStringLiteral("DISPLAY"), desktop.display());
        program->environment().insert(QString::fromLatin1(PublisherServices::DOWNLOAD_SERVER_VARIABLE), server);
        program->environment().insert(QString::fromLatin1(PublisherServices::INTERNAL_FEED_SERVER_VARIABLE), server);
        program->start();
        // Generous: browser programs start slowly on a loaded machine.
        if (!waitUntil([this] { return desktop.isViewable(WINDOW_NAME); }, 180000)
            || !program->waitForLog(QStringLiteral("qrc://ui/index.js"), 180000))
            return QStringLiteral("no page window\n") + program->diagnostics() + desktop.windowTree();
        const QString located = locateWindow();
        return located.isEmpty() ? QString() : QStringLiteral("no window facts: ") + located;
    }

    // Finds the page window by its name; empty on success, else what
    // xwininfo said. The engine may replace the first window it maps.
    QString locateWindow() const
    {
        const QString info = desktop.run(QStringLiteral("xwininfo"), { QStringLiteral("-name"), WINDOW_NAME });
        const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("Window id: (0x[0-9a-f]+)")).match(info);
        const QRegularExpressionMatch x = QRegularExpression(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)")).match(info);
        const QRegularExpressionMatch y = QRegularExpression(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)")).match(info);
        if (!id.hasMatch() || !x.hasMatch() || !y.hasMatch())
            return info.isEmpty() ? QStringLiteral("no answer") : info;
        window = id.captured(1).toULong(nullptr, 16);
        origin = QPoint(x.captured(1).toInt(), y.captured(1).toInt());
        return QString();
    }

    // The demo feed with an agreement for the demo IDE and notes for the
    // program's own build that try to run script, load a picture and quit
    // the program.
    Result<void> publishFeed() const
    {
        Result<QJsonObject> feed = publisher.demoFeed({ SELF_BUILD });
        if (!feed.ok)
            return errorResult(feed.error);
        const QString server = publisher.url(QString()).toString();
        const QString notes = QStringLiteral("<h3>New</h3><p>Faster installs.</p>"
                                             "<script>document.body.style.background = '#ff0000'; parent.cefQuery({request: "
                                             "'{\"method\":\"quitApplication\"}', persistent: false});</script>"
                                             "<img src=\"%1%2\" alt=\"\" onerror=\"document.body.style.background = '#ff0000'; "
                                             "parent.cefQuery({request: '{&quot;method&quot;:&quot;quitApplication&quot;}'})\">"
                                             "<p><a href=\"%1/notes/full.html\">All changes</a></p>")
                                  .arg(server, NOTES_PICTURE);
        QJsonArray entries = feed.value.value(QStringLiteral("entries")).toArray();
        for (QJsonValueRef value : entries) {
            QJsonObject entry = value.toObject();
            const QString id = entry.value(QStringLiteral("id")).toString();
            if (id == QLatin1String("demo-ide"))
                entry.insert(QStringLiteral("license_agreement"),
                    QJsonObject { { QStringLiteral("is_required"), true },
                        { QStringLiteral("full_html"), QStringLiteral("<h3>Demo IDE terms</h3><p>Use it well.</p>") } });
            else if (id == QLatin1String("Ambrel"))
                entry.insert(QStringLiteral("whats_new"), QJsonObject { { QStringLiteral("html"), notes } });
            if (changeEntry)
                changeEntry(entry);
            value = entry;
        }
        feed.value.insert(QStringLiteral("entries"), entries);
        return publisher.publishFeed(
            QStringLiteral(AMBREL_BINARY_DIR "/feed-keys"), QString::fromLatin1(LocalPublisher::PUBLIC_FEED), feed.value);
    }

    QImage image() const
    {
        const QImage image = grabWindow(desktop.display(), window);
        if (!image.isNull() || !locateWindow().isEmpty())
            return image;
        return grabWindow(desktop.display(), window);
    }

    // The image once the condition holds and it has stopped changing for a
    // moment (the engine paints in steps).
    QImage settled(const std::function<bool(const QImage&)>& condition, int timeoutMs = 180000) const
    {
        QImage last;
        QElapsedTimer unchanged;
        unchanged.start();
        waitUntil(
            [&] {
                const QImage now = image();
                if (now != last) {
                    last = now;
                    unchanged.restart();
                }
                return !last.isNull() && condition(last) && unchanged.elapsed() > 1500;
            },
            timeoutMs);
        return last;
    }

    // Accepts the first start's consent prompt by its one accent button; the
    // tool list that follows, or a null image.
    QImage acceptConsent() const
    {
        const QImage consent = settled([](const QImage& image) { return accentButton(image).x() >= 0; });
        if (accentButton(consent).x() < 0)
            return QImage();
        click(accentButton(consent));
        return settled([](const QImage& image) { return toolsShown(image).size() >= 5 && accentButton(image).x() >= 0; });
    }

    void xdotool(const QStringList& arguments) const { desktop.run(QStringLiteral("xdotool"), arguments); }
    void click(QPoint inWindow) const
    {
        const QPoint at = origin + inWindow;
        xdotool({ QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
            QStringLiteral("1") });
        // Away again, so that no hover shows in the next image.
        xdotool({ QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("1023") });
    }
    // Mouse wheel steps over the list: button 5 scrolls down, 4 up.
    void scroll(int steps, const QString& button) const
    {
        const QPoint at = origin + QPoint(220, 450);
        xdotool({ QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
            QStringLiteral("--repeat"), QString::number(steps), QStringLiteral("--delay"), QStringLiteral("30"), button });
        xdotool({ QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("1023") });
    }

    // The launcher of an installed build of the tool below the install location.
    bool installed(const char* toolId) const
    {
        QDirIterator it(home.filePath(QStringLiteral(".local/share")), QStringList { QStringLiteral("%1.sh").arg(QLatin1String(toolId)) },
            QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext();
    }
};

// Saves the image beside the test, for a look after a failure.
QString saveScreen(const QImage& image, const QString& name)
{
    const QString outDir = QDir::currentPath() + QStringLiteral("/program-screens");
    QDir().mkpath(outDir);
    const QString path = outDir + QStringLiteral("/%1.png").arg(name);
    image.save(path);
    return path;
}

// Saves the image beside the test and compares it with its reference.
void compareWithReference(const QImage& image, const QString& name)
{
    const QString saved = saveScreen(image, name);
    const QString reference = QStringLiteral(AMBREL_PAGE_REFERENCES "/program-%1.png").arg(name);
    if (qEnvironmentVariableIsSet("AMBREL_UPDATE_REFERENCES")) {
        image.save(reference);
        return;
    }
    const QImage wanted = QImage(reference).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(wanted.isNull()) << "no reference image " << reference.toStdString();
    EXPECT_LT(differingShare(image, wanted), 0.02)
        << "compare " << saved.toStdString() << " with " << reference.toStdString();
}

void checkScreen(const QImage& image, const QString& name, const QStringList& tools)
{
    SCOPED_TRACE(name.toStdString());
    EXPECT_EQ(image.size(), QSize(440, 700));
    EXPECT_GT(distinctColours(image), 20);
    const QStringList shown = toolsShown(image);
    for (const QString& tool : tools)
        EXPECT_TRUE(shown.contains(tool)) << tool.toStdString() << " not shown; shown: " << shown.join(", ").toStdString();
    compareWithReference(image, name);
}

} // namespace

TEST(PageScreens, InstallsADemoToolByPointerAndShowsEachScreenAsItsReference)
{
    ScreenSession session;
    const QString started = session.start();
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();

    // Nothing installed: the first row is the first available tool, its
    // Install button the topmost accent button.
    const QImage available = session.acceptConsent();
    ASSERT_GE(toolsShown(available).size(), 5) << "no consent prompt or no tool list";
    EXPECT_FALSE(session.installed("demo-ide"));
    session.click(accentButton(available));

    // The demo IDE asks for its agreement first: a sheet at the bottom whose
    // one accent button accepts and installs.
    const QImage agreement = session.settled([](const QImage& image) { return accentButton(image).y() > 450; });
    ASSERT_GT(accentButton(agreement).y(), 450) << "no agreement prompt";
    checkScreen(agreement, QStringLiteral("agreement"), {});
    EXPECT_FALSE(session.installed("demo-ide"));
    session.click(accentButton(agreement));
    ASSERT_TRUE(waitUntil([&] { return session.installed("demo-ide"); }, 180000)) << session.program->diagnostics().toStdString();
    ASSERT_TRUE(session.program->waitForLog(QStringLiteral("Installed to"), 60000));

    // The installed screen: the tool in the first row, above the available
    // ones (where it was the first row under the empty installed list).
    const int availableTop = iconTop(available, "demo-ide");
    const QImage installed = session.settled([availableTop](const QImage& image) {
        const int top = iconTop(image, "demo-ide");
        return top >= 0 && top < availableTop - 40;
    });
    EXPECT_LT(iconTop(installed, "demo-ide"), availableTop - 40) << "the installed tool is not listed first";
    checkScreen(installed, QStringLiteral("installed"), { QStringLiteral("demo-ide"), QStringLiteral("demo-lite") });

    // The available tools, scrolled to the end of the list.
    session.scroll(40, QStringLiteral("5"));
    const QImage scrolled = session.settled([](const QImage& image) { return toolsShown(image).contains(QLatin1String("demo-ops")); });
    checkScreen(scrolled, QStringLiteral("available"), { QStringLiteral("demo-ops"), QStringLiteral("demo-mobile") });

    // Settings, from the header's last button, with the screen scrolled back
    // to the top (the page keeps the scroll position between screens).
    session.scroll(40, QStringLiteral("4"));
    const QPoint settings = settingsButton(scrolled);
    ASSERT_GE(settings.x(), 0);
    session.click(settings);
    const QImage settingsScreen = session.settled([](const QImage& image) { return toolsShown(image).isEmpty(); });
    checkScreen(settingsScreen, QStringLiteral("settings"), {});

    // The program's own update, from its tab, the last one: the notes show
    // in their frame, without their picture, and neither their script nor
    // their handler runs (either would paint the frame red and quit).
    const QPoint updateTab = lastTab(settingsScreen);
    ASSERT_GE(updateTab.x(), 0);
    session.click(updateTab);
    const QImage update = session.settled(
        [&settingsScreen](const QImage& image) { return differingShare(image, settingsScreen) > 0.2 && accentButton(image).x() >= 0; });
    checkScreen(update, QStringLiteral("self-update"), {});
    EXPECT_FALSE(showsSquareOf(update, Qt::red));
    EXPECT_FALSE(session.program->waitForExit(0));
    EXPECT_TRUE(session.desktop.isViewable(WINDOW_NAME));
    EXPECT_FALSE(session.program->log().contains(QLatin1String("Application will exit now.")));
    for (const QJsonValue request : session.publisher.requests())
        EXPECT_FALSE(request.toObject().value(QStringLiteral("path")).toString().startsWith(QLatin1String("/notes/")))
            << QJsonDocument(request.toObject()).toJson().toStdString();
}

// The real uninstall of a tool's only channel, by pointer through the row
// menu and its confirmation, brings up the sheet with the feedback texts of
// the tool's feed entry.
TEST(PageScreens, UninstallingTheLastChannelOfAToolShowsItsFeedbackSheet)
{
    ScreenSession session;
    session.changeEntry = [&session](QJsonObject& entry) {
        if (entry.value(QStringLiteral("id")).toString() != QLatin1String("demo-ide"))
            return;
        entry.remove(QStringLiteral("license_agreement"));
        const QJsonObject feedback { { QStringLiteral("text"), QStringLiteral("What made you uninstall Demo IDE?") },
            { QStringLiteral("url"), session.publisher.url(QStringLiteral("/feedback/demo-ide")).toString() } };
        entry.insert(QStringLiteral("uninstall"), QJsonObject { { QStringLiteral("feedback"), feedback } });
    };
    const QString started = session.start();
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const QImage available = session.acceptConsent();
    ASSERT_GE(toolsShown(available).size(), 5) << "no consent prompt or no tool list";
    const int availableTop = iconTop(available, "demo-ide");
    session.click(accentButton(available));
    ASSERT_TRUE(waitUntil([&] { return session.installed("demo-ide"); }, 180000)) << session.program->diagnostics().toStdString();

    // The installed row's menu: its last item uninstalls.
    const QImage installed = session.settled([availableTop](const QImage& image) {
        const int top = iconTop(image, "demo-ide");
        return top >= 0 && top < availableTop - 40 && rowMenuButton(image, "demo-ide").x() >= 0;
    });
    const QPoint more = rowMenuButton(installed, "demo-ide");
    ASSERT_GE(more.x(), 0) << saveScreen(installed, QStringLiteral("uninstall-installed")).toStdString();
    session.click(more);
    const QImage menu = session.settled(
        [&](const QImage& image) { return lowestNewText(installed, image, more).y() > more.y() + 20; }, 60000);
    const QPoint uninstallItem = lowestNewText(installed, menu, more);
    ASSERT_GT(uninstallItem.y(), more.y() + 20) << "no row menu: " << saveScreen(menu, QStringLiteral("uninstall-menu")).toStdString();
    session.click(uninstallItem);

    // The confirmation: a sheet whose one danger button uninstalls.
    const QImage confirm = session.settled([](const QImage& image) { return filledButton(image, DANGER).y() > 450; }, 60000);
    ASSERT_GT(filledButton(confirm, DANGER).y(), 450)
        << "no confirmation after the menu item at " << uninstallItem.x() << "," << uninstallItem.y() << ": "
        << saveScreen(menu, QStringLiteral("uninstall-menu")).toStdString() << " "
        << saveScreen(confirm, QStringLiteral("uninstall-confirm")).toStdString();
    EXPECT_TRUE(session.installed("demo-ide"));
    session.click(filledButton(confirm, DANGER));

    ASSERT_TRUE(waitUntil([&] { return !session.installed("demo-ide"); }, 180000)) << session.program->diagnostics().toStdString();
    EXPECT_TRUE(session.program->waitForLog(QStringLiteral("Uninstalling the last instance of application type"), 60000))
        << session.program->diagnostics().toStdString();
    // The feedback sheet over the list: the feed's text, and its link as
    // the one accent button (the scrim dims the list's Install buttons).
    const QImage feedback = session.settled([](const QImage& image) { return accentButton(image).y() > 450; });
    ASSERT_GT(accentButton(feedback).y(), 450) << "no feedback sheet: " << saveScreen(feedback, QStringLiteral("uninstall-feedback")).toStdString();
    checkScreen(feedback, QStringLiteral("uninstall-feedback"), {});
    EXPECT_FALSE(session.program->log().contains(QLatin1String("Failed to uninstall")));
}
