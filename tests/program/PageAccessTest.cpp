#include "PageImages.h"
#include "ScreenChecks.h"
#include "ScreenSession.h"

#include "support/TestHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

// The real program's page for a user of the keyboard alone, of large text,
// and before the agreement is accepted, by real keys and clicks (xdotool)
// on a private X server against the local publisher: nothing acts before
// the agreement is accepted, whatever the page or the user does; the
// settings open and close by the keyboard; the focus stays on the row the
// user works on; Ctrl+Plus zooms the page and the zoom is kept.

namespace {

const QString WINDOW_NAME = QStringLiteral("Halvorn Ambrel");
const QString NEWEST_IDE = QStringLiteral("261.2300.15");
const QString NEWEST_IDE_PACKAGE = QStringLiteral("/packages/demo-ide-261.2300.15.tar.gz");

// The page's accent under the scrim of a sheet: a button behind the sheet.
const QColor ACCENT_BEHIND_SHEET(29, 65, 128);

bool sheetShown(const QImage& image) { return accentButton(image).y() > image.height() / 2; }

// The screen's top band, below the header and the tabs: a screen's heading.
const QRect HEADING_BAND(0, 84, 440, 50);

// Starts the program and accepts the consent by a click: the tool list, or
// a null image with what went wrong in problem.
QImage startAtList(ScreenSession& session, QString* problem, const std::function<QString()>& prepare = {})
{
    *problem = session.start({}, prepare);
    if (!problem->isEmpty())
        return QImage();
    const QImage list = session.acceptConsent();
    if (toolsShown(list).size() < 5) {
        *problem = QStringLiteral("no consent prompt or no tool list: ") + saveScreen(session.image(), QStringLiteral("access-consent"))
            + QLatin1Char('\n') + session.program->diagnostics();
        return QImage();
    }
    return list;
}

// The width of the demo IDE's icon: about 32 pixels at 100 %, 64 at 200 %.
int ideIconWidth(const QImage& image)
{
    const int top = iconTop(image, "demo-ide");
    if (top < 0)
        return 0;
    int widest = 0;
    int run = 0;
    for (int x = 0; x < image.width(); ++x) {
        run = near(image.pixel(x, top + 10), DEMO_TOOLS[0].colour.rgb(), 6) ? run + 1 : 0;
        widest = qMax(widest, run);
    }
    return widest;
}

QString startLines(const ScreenSession& session)
{
    QStringList lines;
    for (const QString& line : session.program->log().split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("Action: Start")))
            lines << line;
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Before the agreement is accepted, a click on the list behind the consent
// sheet and the window's shortcuts act on nothing; accepted, the list shows
// as it was, with nothing installed.
TEST(PageAccess, NothingBehindTheConsentSheetActs)
{
    ScreenSession session;
    const QString started = session.start();
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const QImage consent = session.settled(sheetShown);
    ASSERT_TRUE(sheetShown(consent)) << saveScreen(consent, QStringLiteral("access-no-consent")).toStdString();
    const QPoint behind = filledButton(consent, ACCENT_BEHIND_SHEET);
    ASSERT_GE(behind.x(), 0) << "no button behind the sheet: " << saveScreen(consent, QStringLiteral("access-consent")).toStdString();
    session.click(behind);
    session.press({ QStringLiteral("ctrl+comma"), QStringLiteral("ctrl+r") });
    const QImage still = session.settled(sheetShown, 30000);
    EXPECT_TRUE(differingArea(consent, still).isEmpty())
        << "something changed behind the sheet: " << saveScreen(still, QStringLiteral("access-behind")).toStdString();

    // Accepted: the list as it was (not the settings), nothing installed;
    // the page sent nothing for the program to refuse.
    const QImage list = session.acceptConsent();
    EXPECT_GE(toolsShown(list).size(), 5) << "not the list: "
                                          << saveScreen(session.image(), QStringLiteral("access-after-consent")).toStdString();
    EXPECT_FALSE(session.program->log().contains(QLatin1String("Action: Install")));
    EXPECT_FALSE(session.program->log().contains(QLatin1String("Refusing the page's request")));
    EXPECT_FALSE(QFileInfo::exists(session.typeFolder("demo-ide")));
}

// A page that sends the program's requests itself (the snapshot build's own
// page address): before the agreement is accepted, an install and every
// other action are refused in words, and nothing is installed; once it is
// accepted, the same install runs.
TEST(PageAccess, APageSendingRequestsBeforeTheAgreementIsAcceptedIsRefused)
{
    QMutex reportsMutex;
    QList<QJsonObject> reports;
    const QByteArray tool = QJsonDocument(
        QJsonObject { { "isInstalled", false }, { "application_type", "demo-ide" },
            { "stable", QJsonObject { { "feed_item", QJsonObject { { "major_version", QJsonObject { { "order_value", 4 } } } } } } } })
                                .toJson(QJsonDocument::Compact);
    const QByteArray item = QJsonDocument(QJsonObject { { "feed_item",
                                              QJsonObject { { "id", "demo-ide" }, { "build", NEWEST_IDE }, { "version", "any" },
                                                  { "package", QJsonObject { { "type", "tar.gz" } } } } } })
                                .toJson(QJsonDocument::Compact);
    // Each request answered in turn, reported back to this test.
    const QByteArray probe = R"(<!doctype html><meta charset="utf-8"><script>
const tool = )"
        + tool + R"(, item = )" + item + R"(;
const ask = (method, members = {}) => new Promise((resolve) => cefQuery({ request: JSON.stringify({ method, ...members }), persistent: false,
    onSuccess: (answer) => resolve({ method, ok: true, answer }), onFailure: (code, message) => resolve({ method, ok: false, message }) }));
const report = (what) => { const x = new XMLHttpRequest(); x.open('POST', '/report'); x.send(JSON.stringify(what)); };
(async () => {
    for (const [method, members] of [['installApplication', { tool, item }], ['acceptLAAndInstallApplication', { licenseHtml: '', tool, item }],
            ['updateFeed', {}], ['saveSettings', { settings: { autostart: false } }], ['openLink', { link: 'https://example.org/' }],
            ['purgeOldVersions', {}], ['getApplicationStatuses', {}]])
        report(await ask(method, members));
    report(await ask('hvPrivacyPolicyAccepted', { accepted: true, statistics: false }));
    report(await ask('installApplication', { tool, item }));
})();
</script>)";
    TestHttpServer server([&](const TestHttpServer::Request& request) {
        TestHttpServer::Response response;
        if (request.target == "/report") {
            QMutexLocker lock(&reportsMutex);
            reports << QJsonDocument::fromJson(request.body).object();
            return response;
        }
        response.setHeader("Content-Type", "text/html; charset=utf-8");
        response.body = probe;
        return response;
    });
    ScreenSession session;
    session.programPath = QStringLiteral(AMBREL_SNAPSHOT_PROGRAM);
    session.pageLoaded = QStringLiteral("OnBeforeBrowse url= ") + server.url(QStringLiteral("/probe.html"));
    const QString started = session.start({}, [&]() -> QString {
        QFile settings(session.settingsPath());
        if (!settings.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QStringLiteral("cannot write ") + session.settingsPath();
        settings.write(QJsonDocument(
            QJsonObject { { "update", QJsonObject { { "install_automatically", false } } },
                { "internal", QJsonObject { { "ui", QJsonObject { { "url", server.url(QStringLiteral("/probe.html")) } } } } } })
                           .toJson());
        return QString();
    });
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const auto reported = [&] {
        QMutexLocker lock(&reportsMutex);
        return reports;
    };
    ASSERT_TRUE(waitUntil([&] { return reported().size() >= 7; }, 120000)) << session.program->diagnostics().toStdString();
    const QList<QJsonObject> before = reported().mid(0, 7);
    for (int i = 0; i < 6; ++i) {
        const QJsonObject answer = before.at(i);
        EXPECT_FALSE(answer.value(QStringLiteral("ok")).toBool()) << QJsonDocument(answer).toJson().toStdString();
        EXPECT_EQ(
            answer.value(QStringLiteral("message")).toString(), QStringLiteral("Nothing is done before the user agreement is accepted."));
    }
    // What the page reads to draw itself is answered.
    EXPECT_TRUE(before.at(6).value(QStringLiteral("ok")).toBool());
    EXPECT_FALSE(session.program->log().contains(QLatin1String("Action: Install")));
    EXPECT_FALSE(session.installed("demo-ide"));

    ASSERT_TRUE(waitUntil([&] { return reported().size() >= 9; }, 120000)) << session.program->diagnostics().toStdString();
    EXPECT_TRUE(reported().at(7).value(QStringLiteral("ok")).toBool());
    EXPECT_TRUE(reported().at(8).value(QStringLiteral("ok")).toBool()) << QJsonDocument(reported().at(8)).toJson().toStdString();
    EXPECT_TRUE(waitUntilPaced([&] { return session.installed("demo-ide"); }, 180000, 50)) << session.program->diagnostics().toStdString();
}

// The settings by the keyboard alone: Ctrl+, opens them with the focus ring
// on their heading, Escape goes back to the list (and only then hides the
// window); the settings button, reached by Shift+Tab, opens and closes them.
TEST(PageAccess, TheSettingsOpenAndCloseByTheKeyboardAlone)
{
    ScreenSession session;
    QString problem;
    const QImage list = startAtList(session, &problem);
    ASSERT_FALSE(list.isNull()) << problem.toStdString();
    const auto onList = [](const QImage& image) { return toolsShown(image).size() >= 5; };
    const auto onSettings = [](const QImage& image) { return toolsShown(image).isEmpty(); };

    session.press({ QStringLiteral("ctrl+comma") });
    const QImage settings = session.settled(onSettings, 30000);
    ASSERT_TRUE(onSettings(settings)) << "Ctrl+, opened no settings";
    EXPECT_GT(pixelsOf(settings, HEADING_BAND, ACCENT), 60)
        << "no focus on the settings' heading: " << saveScreen(settings, QStringLiteral("access-settings-heading")).toStdString();
    session.press({ QStringLiteral("Tab") });
    const QImage onBox = session.settled([&](const QImage& image) { return pixelsOf(image, HEADING_BAND, ACCENT) < 20; }, 30000);
    EXPECT_LT(pixelsOf(onBox, HEADING_BAND, ACCENT), 20) << "Tab did not move on from the heading";
    session.press({ QStringLiteral("Escape") });
    const QImage back = session.settled(onList, 30000);
    EXPECT_TRUE(onList(back)) << "Escape did not go back to the list: " << saveScreen(back, QStringLiteral("access-escape")).toStdString();
    EXPECT_TRUE(session.desktop.isViewable(WINDOW_NAME)) << "Escape hid the window instead";

    // From the list's heading, Shift+Tab twice: the Tools tab, then the settings button.
    session.press({ QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("Return") });
    EXPECT_TRUE(onSettings(session.settled(onSettings, 30000))) << "the settings button opened no settings";
    session.press({ QStringLiteral("Return") });
    EXPECT_TRUE(onList(session.settled(onList, 30000))) << "the settings button did not go back";
    session.press({ QStringLiteral("Escape") });
    EXPECT_TRUE(waitUntilPaced([&] { return !session.desktop.isViewable(WINDOW_NAME); }, 30000, 50))
        << "Escape on the list kept the window";
}

// An install started by the keyboard keeps the focus on its row: Return on
// the installed row starts that tool, not another.
TEST(PageAccess, AfterAnInstallByTheKeyboardReturnStartsTheInstalledTool)
{
    ScreenSession session;
    QString problem;
    const QImage list = startAtList(session, &problem);
    ASSERT_FALSE(list.isNull()) << problem.toStdString();
    // The focus is on the list's heading: Tab goes to the first row's Install (the demo IDE's).
    session.press({ QStringLiteral("Tab"), QStringLiteral("Return") });
    ASSERT_TRUE(waitUntilPaced([&] { return session.installed("demo-ide"); }, 300000, 50)) << session.program->diagnostics().toStdString();
    // The row shows Launch once the model has read the install.
    const QImage launchable
        = session.settled([&](const QImage& image) { return accentButton(image).x() >= 0 && iconTop(image, "demo-ide") < 160; }, 120000);
    saveScreen(launchable, QStringLiteral("access-installed"));
    session.press({ QStringLiteral("Return") });
    ASSERT_TRUE(session.program->waitForLog(QStringLiteral("Action: Start"), 60000))
        << "Return started nothing: " << startLines(session).toStdString();
    EXPECT_TRUE(startLines(session).contains(QLatin1String("demo-ide"))) << startLines(session).toStdString();
    for (const char* other : { "demo-lite", "demo-data", "demo-web" })
        EXPECT_FALSE(startLines(session).contains(QLatin1String(other))) << startLines(session).toStdString();
}

// The focus stays on a working row's Cancel through its progress ticks:
// Return seconds later cancels that install.
TEST(PageAccess, TheFocusStaysOnAWorkingRowsCancelThroughItsTicks)
{
    ScreenSession session;
    QString problem;
    const QImage list = startAtList(session, &problem, [&session] {
        return session.publisher.setFaults(QJsonObject {
                   { NEWEST_IDE_PACKAGE, QJsonObject { { QStringLiteral("slow_ms"), 400 }, { QStringLiteral("chunk"), 64 } } } })
            ? QString()
            : QStringLiteral("the publisher took no faults");
    });
    ASSERT_FALSE(list.isNull()) << problem.toStdString();
    session.press({ QStringLiteral("Tab"), QStringLiteral("Return") });
    const auto cancelShown = [](const QImage& image) {
        const int top = iconTop(image, "demo-ide");
        return top >= 0 && filledButton(image.copy(QRect(0, qMax(0, top - 30), image.width(), 90)), DANGER).x() >= 0;
    };
    QImage shown;
    ASSERT_TRUE(waitForImage([&session] { return session.image(); }, cancelShown, 120000, &shown))
        << "no Cancel: " << saveScreen(shown, QStringLiteral("access-no-cancel")).toStdString();
    // Four ticks: the row's picture changes as the download goes on.
    QImage last = session.image();
    for (int tick = 0; tick < 4; ++tick) {
        ASSERT_TRUE(waitForImage([&session] { return session.image(); },
            [&](const QImage& image) { return image != last && cancelShown(image); }, 60000, &shown))
            << "no tick " << tick;
        last = shown;
    }
    EXPECT_FALSE(session.installed("demo-ide"));
    session.press({ QStringLiteral("Return") });
    const auto installOffered = [](const QImage& image) {
        const int top = iconTop(image, "demo-ide");
        return top >= 0 && filledButton(image.copy(QRect(0, qMax(0, top - 30), image.width(), 90)), ACCENT).x() >= 0;
    };
    const QImage cancelled = session.settled(installOffered, 60000);
    EXPECT_TRUE(installOffered(cancelled)) << "Return did not cancel the install: "
                                           << saveScreen(cancelled, QStringLiteral("access-cancelled")).toStdString();
    EXPECT_FALSE(session.installed("demo-ide"));
}

// Ctrl+Plus zooms the page in its window, a step at a time, to 200 % (the
// list reflows and shows every name and control whole, in either theme),
// the zoom holds at the next start, and Ctrl+0 goes back to 100 %.
TEST(PageAccess, CtrlPlusZoomsThePageAndTheZoomIsKept)
{
    for (const bool dark : { false, true }) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ScreenSession session;
        const QString started = session.start({}, [&session, dark] {
            if (dark)
                session.program->environment().insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--force-dark-mode"));
            return QString();
        });
        ASSERT_TRUE(started.isEmpty()) << started.toStdString();
        // The consent sheet starts on Accept (in either theme's colours): Return answers it.
        for (int attempt = 0; attempt < 5 && !session.program->log().contains(QLatin1String("Privacy Policy accepted")); ++attempt) {
            session.settled([](const QImage&) { return true; });
            session.press({ QStringLiteral("Return") });
            session.program->waitForLog(QStringLiteral("Privacy Policy accepted"), 20000);
        }
        const QImage list = session.settled([](const QImage& image) { return toolsShown(image).size() >= 5; });
        ASSERT_GE(toolsShown(list).size(), 5) << saveScreen(list, QStringLiteral("access-zoom-start")).toStdString();
        const QString name = QStringLiteral("zoom-200") + (dark ? QStringLiteral("-dark") : QString());
        session.press({ QStringLiteral("ctrl+plus"), QStringLiteral("ctrl+plus"), QStringLiteral("ctrl+plus"), QStringLiteral("ctrl+plus"),
            QStringLiteral("ctrl+plus") });
        ASSERT_TRUE(session.program->waitForLog(QStringLiteral("Page zoom 200 %"), 60000)) << session.program->diagnostics().toStdString();
        const auto zoomed = [](const QImage& image) { return ideIconWidth(image) >= 48; };
        // The reference without the passing work of a feed check (its bar under the title).
        const QColor accent = dark ? QColor(0x6a, 0x9d, 0xf2) : ACCENT;
        const QImage large = session.settled(
            [&](const QImage& image) { return zoomed(image) && pixelsOf(image, QRect(0, 85, image.width(), 30), accent) < 10; }, 60000);
        ASSERT_TRUE(zoomed(large)) << saveScreen(large, name).toStdString();
        compareWithReference(large, name);

        const QString restarted = session.restart();
        ASSERT_TRUE(restarted.isEmpty()) << restarted.toStdString();
        const QImage again = session.settled(zoomed, 120000);
        EXPECT_TRUE(zoomed(again)) << "the zoom was not kept: " << saveScreen(again, name + QStringLiteral("-kept")).toStdString();

        session.press({ QStringLiteral("ctrl+0") });
        const auto normalSize = [](const QImage& image) { return ideIconWidth(image) > 0 && ideIconWidth(image) <= 34; };
        const QImage normal = session.settled(normalSize, 60000);
        EXPECT_TRUE(normalSize(normal)) << "Ctrl+0 did not go back: " << saveScreen(normal, name + QStringLiteral("-reset")).toStdString();
    }
}
