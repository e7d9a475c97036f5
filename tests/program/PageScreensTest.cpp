#include "PageImages.h"
#include "ScreenChecks.h"
#include "ScreenSession.h"

#include "foundation/Result.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <csignal>
#include <functional>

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
const QString NEWEST_IDE = QStringLiteral("261.2300.15");
// The colour of a link in the notes' frame, which has no style of the page's.
const QColor NOTES_LINK(0, 0, 238);
const QString NEWEST_IDE_PACKAGE = QStringLiteral("/packages/demo-ide-261.2300.15.tar.gz");

// Publishes the demo feed with an agreement for the demo IDE and notes for
// the program's own build that try to run script, load a picture and quit
// the program; changeEntry is a test's own change of each entry on top.
// Empty once published, else what went wrong.
QString publishFeed(const ScreenSession& session, const std::function<void(QJsonObject& entry)>& changeEntry = {})
{
    const QString server = session.publisher.url(QString()).toString();
    const QString notes = QStringLiteral("<h3>New</h3><p>Faster installs.</p>"
                                         "<script>document.body.style.background = '#ff0000'; parent.cefQuery({request: "
                                         "'{\"method\":\"quitApplication\"}', persistent: false});</script>"
                                         "<img src=\"%1%2\" alt=\"\" onerror=\"document.body.style.background = '#ff0000'; "
                                         "parent.cefQuery({request: '{&quot;method&quot;:&quot;quitApplication&quot;}'})\">"
                                         "<p><a href=\"%1/notes/full.html\">All changes</a></p>")
                              .arg(server, NOTES_PICTURE);
    return session.publishDemoFeed(
        [&](QJsonObject& entry) {
            const QString id = entry.value(QStringLiteral("id")).toString();
            if (id == QLatin1String("demo-ide"))
                entry.insert(QStringLiteral("license_agreement"),
                    QJsonObject { { QStringLiteral("is_required"), true },
                        { QStringLiteral("full_html"), QStringLiteral("<h3>Demo IDE terms</h3><p>Use it well.</p>") } });
            else if (id == QLatin1String("Ambrel"))
                entry.insert(QStringLiteral("whats_new"), QJsonObject { { QStringLiteral("html"), notes } });
            if (changeEntry)
                changeEntry(entry);
        },
        { SELF_BUILD });
}

// The demo tool whose icon shows lowest in the image: the last row in view.
QString lowestTool(const QImage& image)
{
    QString lowest;
    int lowestTop = -1;
    for (const DemoTool& tool : DEMO_TOOLS) {
        const int top = iconTop(image, tool.id);
        if (top > lowestTop) {
            lowestTop = top;
            lowest = QLatin1String(tool.id);
        }
    }
    return lowest;
}

// The header's link (Stop all): its first accent-coloured text, or (-1, -1).
QPoint headerLink(const QImage& image)
{
    for (int x = 100; x < image.width() - 60; ++x)
        for (int y = 8; y < 40; ++y)
            if (near(image.pixelColor(x, y), ACCENT, 30))
                return QPoint(x + 12, 24);
    return QPoint(-1, -1);
}

// The list scrolled to its end: wheel steps until a further scroll changes
// nothing. A starved renderer can stand still mid-scroll for longer than the
// settling time, with the tool looked for already in view.
QImage scrolledToEnd(const ScreenSession& session)
{
    QImage last;
    for (int attempt = 0; attempt < 5; ++attempt) {
        session.scroll(40, QStringLiteral("5"));
        const QImage now = session.settled([](const QImage& image) { return toolsShown(image).contains(QLatin1String("demo-ops")); });
        if (now == last)
            break;
        last = now;
    }
    return last;
}

// Starts the program with the newest demo IDE's package answered with the
// fault, and clicks the first row's Install (the demo IDE's, which asks for
// no agreement in this feed); the point clicked.
Result<QPoint> startAndInstallDemoIde(ScreenSession& session, const QJsonObject& packageFault)
{
    const QString started = session.start({}, [&session, &packageFault] {
        return session.publisher.setFaults(QJsonObject { { NEWEST_IDE_PACKAGE, packageFault } })
            ? QString()
            : QStringLiteral("the publisher took no faults");
    });
    if (!started.isEmpty())
        return errorResult(started);
    const QImage available = session.acceptConsent();
    if (toolsShown(available).size() < 5)
        return errorResult(QStringLiteral("no consent prompt or no tool list: ") + saveScreen(session.image(), QStringLiteral("consent"))
            + QLatin1Char('\n') + session.program->diagnostics());
    session.click(accentButton(available));
    return valueResult(accentButton(available));
}

} // namespace

TEST(PageScreens, InstallsADemoToolByPointerAndShowsEachScreenAsItsReference)
{
    ScreenSession session;
    const QString started = session.start({ SELF_BUILD }, [&session] { return publishFeed(session); });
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
    ASSERT_TRUE(waitUntilPaced([&] { return session.installed("demo-ide"); }, 180000, 50)) << session.program->diagnostics().toStdString();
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
    const QImage scrolled = scrolledToEnd(session);
    checkScreen(scrolled, QStringLiteral("available"), { QStringLiteral("demo-ops"), QStringLiteral("demo-mobile") });

    // Settings, from the header's last button: another screen starts at its
    // top, wherever the list was scrolled to.
    const QPoint settings = settingsButton(scrolled);
    ASSERT_GE(settings.x(), 0);
    session.click(settings);
    const QImage settingsScreen = session.settled([](const QImage& image) { return toolsShown(image).isEmpty(); });
    checkScreen(settingsScreen, QStringLiteral("settings"), {});

    // The program's own update, from its tab, the last one: the notes show
    // in their frame (their link in the frame's default colour), without
    // their picture, and neither their script nor their handler runs (either
    // would paint the frame red and quit). The settings screen has neither
    // a filled accent button nor that link colour.
    const QPoint updateTab = lastTab(settingsScreen);
    ASSERT_GE(updateTab.x(), 0);
    session.click(updateTab);
    const QImage update = session.settled(
        [](const QImage& image) { return accentButton(image).x() >= 0 && pixelsOf(image, image.rect(), NOTES_LINK, 30) > 80; });
    checkScreen(update, QStringLiteral("self-update"), {});
    EXPECT_FALSE(showsSquareOf(update, Qt::red));
    EXPECT_FALSE(session.program->waitForExit(0));
    EXPECT_TRUE(session.desktop.isViewable(WINDOW_NAME));
    EXPECT_FALSE(session.program->log().contains(QLatin1String("Application will exit now.")));
    for (const QJsonValue request : session.publisher.requests())
        EXPECT_FALSE(request.toObject().value(QStringLiteral("path")).toString().startsWith(QLatin1String("/notes/")))
            << QJsonDocument(request.toObject()).toJson().toStdString();
}

// A first start whose feed has a newer build of the program, with the
// program's automatic updates on (as they are by default): once the
// agreement is accepted the program updates itself, says so in the window
// meanwhile, and starts the new build to a shown window, as the window was
// when the update began.
TEST(PageScreens, ASelfUpdateBegunWithTheWindowShownSaysSoAndRestartsToAShownWindow)
{
    ScreenSession session;
    const QString package = QStringLiteral("/packages/Ambrel-%1.tar.gz").arg(SELF_BUILD);
    const QString started = session.start({ SELF_BUILD }, [&]() -> QString {
        // A first start's settings: none.
        QFile::remove(session.settingsPath());
        // The build comes slowly enough for the window to be seen meanwhile.
        if (!session.publisher.setFaults(QJsonObject { { package, QJsonObject { { QStringLiteral("stall_ms"), 15000 } } } }))
            return QStringLiteral("the publisher took no faults");
        return QString();
    });
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const QImage list = session.acceptConsent();
    ASSERT_GE(toolsShown(list).size(), 5) << "no consent prompt or no tool list";
    ASSERT_TRUE(session.program->waitForLog(QStringLiteral("Scheduled update to"), 120000)) << session.program->diagnostics().toStdString();

    // The window says so above the list while the update runs (its build
    // comes slowly).
    const QImage updating = session.settled([](const QImage& image) { return toolsShown(image).size() >= 5; }, 60000);
    checkScreen(updating, QStringLiteral("self-update-running"), { QStringLiteral("demo-ide") });

    ASSERT_TRUE(session.program->waitForExit(180000)) << session.program->diagnostics().toStdString();
    EXPECT_TRUE(session.program->log().contains(QLatin1String("Started downloaded app. Closing this process")));
    // The new build (the demo build prints its arguments) starts to a shown window.
    QString handedOver;
    EXPECT_TRUE(waitUntil(
        [&] {
            QDirIterator captures(QFileInfo(session.program->logPath()).path(), { QStringLiteral("*Ambrel*-stdout.txt") }, QDir::Files);
            while (captures.hasNext()) {
                QFile file(captures.next());
                if (file.open(QIODevice::ReadOnly))
                    handedOver = QString::fromUtf8(file.readAll());
            }
            return handedOver.contains(QLatin1String("argument: --install"));
        },
        60000))
        << handedOver.toStdString();
    EXPECT_FALSE(handedOver.contains(QLatin1String("argument: --minimize"))) << handedOver.toStdString();

    // The demo's stand-in for the new build says what it is and starts the
    // program again, to a shown window; the publisher offers the build once,
    // so the program comes back and stays.
    EXPECT_TRUE(handedOver.contains(QLatin1String("stand-in for a newer build"))) << handedOver.toStdString();
    ASSERT_TRUE(waitUntilPaced([&] { return session.desktop.isViewable(WINDOW_NAME); }, 180000, 50))
        << handedOver.toStdString() << session.desktop.windowTree().toStdString();
    const qint64 again = session.desktop
                             .run(QStringLiteral("xdotool"),
                                 { QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Halvorn Ambrel$"),
                                     QStringLiteral("getwindowpid") })
                             .trimmed()
                             .section(QLatin1Char('\n'), 0, 0)
                             .toLongLong();
    ASSERT_GT(again, 0);
    EXPECT_NE(again, session.program->pid());
    QTest::qWait(5000);
    EXPECT_EQ(::kill(static_cast<pid_t>(again), 0), 0) << "the program started again did not stay";
    EXPECT_EQ(::kill(static_cast<pid_t>(again), SIGTERM), 0);
    EXPECT_TRUE(waitUntil([&] { return ::kill(static_cast<pid_t>(again), 0) != 0; }, 60000));
}

// The real uninstall of a tool's only channel, by pointer through the row
// menu and its confirmation, brings up the sheet with the feedback texts of
// the tool's feed entry.
TEST(PageScreens, UninstallingTheLastChannelOfAToolShowsItsFeedbackSheet)
{
    ScreenSession session;
    const auto changeEntry = [&session](QJsonObject& entry) {
        if (entry.value(QStringLiteral("id")).toString() != QLatin1String("demo-ide"))
            return;
        entry.remove(QStringLiteral("license_agreement"));
        const QJsonObject feedback { { QStringLiteral("text"), QStringLiteral("What made you uninstall Demo IDE?") },
            { QStringLiteral("url"), session.publisher.url(QStringLiteral("/feedback/demo-ide")).toString() } };
        entry.insert(QStringLiteral("uninstall"), QJsonObject { { QStringLiteral("feedback"), feedback } });
    };
    const QString started = session.start({ SELF_BUILD }, [&] { return publishFeed(session, changeEntry); });
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const QImage available = session.acceptConsent();
    ASSERT_GE(toolsShown(available).size(), 5) << "no consent prompt or no tool list";
    const int availableTop = iconTop(available, "demo-ide");
    session.click(accentButton(available));
    ASSERT_TRUE(waitUntilPaced([&] { return session.installed("demo-ide"); }, 180000, 50)) << session.program->diagnostics().toStdString();

    // The installed row's menu: its last item uninstalls.
    const QImage installed = session.settled([availableTop](const QImage& image) {
        const int top = iconTop(image, "demo-ide");
        return top >= 0 && top < availableTop - 40 && rowMenuButton(image, "demo-ide").x() >= 0;
    });
    const QPoint more = rowMenuButton(installed, "demo-ide");
    ASSERT_GE(more.x(), 0) << saveScreen(installed, QStringLiteral("uninstall-installed")).toStdString();
    session.click(more);
    const QImage menu
        = session.settled([&](const QImage& image) { return lowestNewText(installed, image, more).y() > more.y() + 20; }, 60000);
    const QPoint uninstallItem = lowestNewText(installed, menu, more);
    ASSERT_GT(uninstallItem.y(), more.y() + 20) << "no row menu: " << saveScreen(menu, QStringLiteral("uninstall-menu")).toStdString();
    // The last item, by the keys (the menu's shadow over the rows below can
    // look like text to the pointer's search): End goes to it.
    session.xdotool(
        { QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("End"), QStringLiteral("Return") });

    // The confirmation: a sheet whose one danger button uninstalls.
    const QImage confirm = session.settled([](const QImage& image) { return filledButton(image, DANGER).y() > 450; }, 60000);
    ASSERT_GT(filledButton(confirm, DANGER).y(), 450)
        << "no confirmation after the menu's last item: " << saveScreen(menu, QStringLiteral("uninstall-menu")).toStdString() << " "
        << saveScreen(confirm, QStringLiteral("uninstall-confirm")).toStdString();
    EXPECT_TRUE(session.installed("demo-ide"));
    session.click(filledButton(confirm, DANGER));

    ASSERT_TRUE(waitUntilPaced([&] { return !session.installed("demo-ide"); }, 180000, 50)) << session.program->diagnostics().toStdString();
    EXPECT_TRUE(session.program->waitForLog(QStringLiteral("Uninstalling the last instance of application type"), 60000))
        << session.program->diagnostics().toStdString();
    // The feedback sheet over the list: the feed's text, and its link as
    // the one accent button (the scrim dims the list's Install buttons).
    const QImage feedback = session.settled([](const QImage& image) { return accentButton(image).y() > 450; });
    ASSERT_GT(accentButton(feedback).y(), 450) << "no feedback sheet: "
                                               << saveScreen(feedback, QStringLiteral("uninstall-feedback")).toStdString();
    checkScreen(feedback, QStringLiteral("uninstall-feedback"), {});
    EXPECT_FALSE(session.program->log().contains(QLatin1String("Failed to uninstall")));
}

// A tool installed in an earlier run shows once, as installed: the available
// list ends with the last tool offered, and the installed row's menu offers
// the feed's other builds as other copies, last and set apart, each asking
// first.
TEST(PageScreens, AnInstalledToolIsNotOfferedAgainButItsOtherBuildAsAnotherCopy)
{
    ScreenSession session;
    const QString started = session.start({}, [&session] { return session.installBeforeStart("demo-ide", NEWEST_IDE); });
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const QImage list = session.acceptConsent();
    ASSERT_GE(toolsShown(list).size(), 5) << "no consent prompt or no tool list";
    ASSERT_GE(iconTop(list, "demo-ide"), 0);

    const QImage end = scrolledToEnd(session);
    // The last tool of the list is the last offered one (demo-sync, below demo-ops, has no known colour).
    EXPECT_EQ(lowestTool(end), QStringLiteral("demo-ops")) << saveScreen(end, QStringLiteral("installed-once-end")).toStdString();
    checkScreen(end, QStringLiteral("installed-once-end"), { QStringLiteral("demo-ops") });

    session.scroll(40, QStringLiteral("4"));
    const QImage top = session.settled([](const QImage& image) { return rowMenuButton(image, "demo-ide").x() >= 0; });
    const QPoint more = rowMenuButton(top, "demo-ide");
    ASSERT_GE(more.x(), 0) << saveScreen(top, QStringLiteral("installed-once-top")).toStdString();
    session.click(more);
    const QImage menu = session.settled([&](const QImage& image) { return lowestNewText(top, image, more).y() > more.y() + 20; }, 60000);
    checkScreen(menu, QStringLiteral("installed-copy-menu"), { QStringLiteral("demo-ide") });
    EXPECT_EQ(buildFolders(session, "demo-ide").size(), 1) << buildFolders(session, "demo-ide").join(QLatin1Char(' ')).toStdString();

    // The offer, just above the menu's last item (Uninstall…), asks first,
    // on Cancel; the sheet's own button installs the other build beside the first.
    session.xdotool({ QStringLiteral("key"), QStringLiteral("End"), QStringLiteral("Up"), QStringLiteral("Return") });
    const auto sheetShown = [](const QImage& image) { return accentButton(image).y() > 450; };
    const QImage ask = session.settled(sheetShown, 60000);
    ASSERT_TRUE(sheetShown(ask)) << "another copy was not asked for: "
                                 << saveScreen(ask, QStringLiteral("installed-copy-ask")).toStdString();
    EXPECT_EQ(buildFolders(session, "demo-ide").size(), 1);
    session.click(accentButton(ask));
    const auto installedBuilds = [&session] {
        QStringList builds;
        for (const QString& folder : buildFolders(session, "demo-ide"))
            if (QFileInfo::exists(folder + QStringLiteral("/.feed")))
                builds << QFileInfo(folder).fileName();
        builds.sort();
        return builds;
    };
    EXPECT_TRUE(waitUntil([&] { return installedBuilds().size() == 2; }, 180000)) << session.program->diagnostics().toStdString();
    EXPECT_EQ(installedBuilds(), (QStringList { QStringLiteral("253.4100.12"), NEWEST_IDE }));
}

// A first install shows its work on its row at once (bar, stage, Cancel) and
// the header's bar; Stop all ends it and leaves no build folder behind.
TEST(PageScreens, AFreshInstallShowsItsWorkOnItsRowAndStopAllLeavesNoFolder)
{
    ScreenSession session;
    const Result<QPoint> clicked = startAndInstallDemoIde(session, { { "stall_after_headers_ms", 600000 } });
    ASSERT_TRUE(clicked.ok) << clicked.error.toStdString();
    const QPoint install = clicked.value;

    const QImage working = session.settled([&](const QImage& image) {
        const QPoint cancel = filledButton(image, DANGER);
        return cancel.x() >= 0 && qAbs(cancel.y() - install.y()) < 20;
    });
    ASSERT_LT(qAbs(filledButton(working, DANGER).y() - install.y()), 20)
        << "no Cancel on the row: " << saveScreen(working, QStringLiteral("install-working")).toStdString();
    checkScreen(working, QStringLiteral("install-working"), { QStringLiteral("demo-ide") });

    const QPoint stopAll = headerLink(working);
    ASSERT_GE(stopAll.x(), 0) << "no Stop all in the header";
    session.click(stopAll);
    const QImage stopped = session.settled(
        [&](const QImage& image) { return filledButton(image, DANGER).x() < 0 && qAbs(accentButton(image).y() - install.y()) < 20; });
    EXPECT_LT(qAbs(accentButton(stopped).y() - install.y()), 20) << saveScreen(stopped, QStringLiteral("install-stopped")).toStdString();
    EXPECT_TRUE(session.program->waitForLog(QStringLiteral("Download cancelled"), 60000)) << session.program->diagnostics().toStdString();
    EXPECT_TRUE(waitUntilPaced([&] { return buildFolders(session, "demo-ide").isEmpty(); }, 30000, 50))
        << buildFolders(session, "demo-ide").join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(session.installed("demo-ide"));
    // Nor the tool's type folder, which only this install had made.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(session.typeFolder("demo-ide")); }, 30000));
}

// A package the publisher refuses (a final answer, where a server error
// would be asked again; its words wrap on the row as the server error's): the
// row says why in words and offers Retry, and no build folder stays; once
// the package is served, Retry installs it.
TEST(PageScreens, AFailedInstallSaysWhyOnItsRowAndRetryInstalls)
{
    ScreenSession session;
    const Result<QPoint> clicked = startAndInstallDemoIde(session, { { "status", 415 } });
    ASSERT_TRUE(clicked.ok) << clicked.error.toStdString();
    const QPoint install = clicked.value;

    // The row grows with the sentence: Retry stays level with its middle.
    const QImage failed = session.settled([&](const QImage& image) {
        return textPixelsOf(image, install.y(), DANGER) > 40 && qAbs(accentButton(image).y() - install.y()) < 40;
    });
    ASSERT_GT(textPixelsOf(failed, install.y(), DANGER), 40)
        << "no error on the row: " << saveScreen(failed, QStringLiteral("install-failed")).toStdString() << "\n"
        << session.program->diagnostics().toStdString();
    checkScreen(failed, QStringLiteral("install-failed"), { QStringLiteral("demo-ide") });
    EXPECT_TRUE(buildFolders(session, "demo-ide").isEmpty()) << buildFolders(session, "demo-ide").join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(QFileInfo::exists(session.typeFolder("demo-ide")));

    // The error stays while the page gets new pictures of the model.
    ASSERT_TRUE(session.publisher.setFaults(QJsonObject()));
    EXPECT_GT(textPixelsOf(session.image(), install.y(), DANGER), 40);
    session.click(accentButton(failed));
    ASSERT_TRUE(waitUntilPaced([&] { return session.installed("demo-ide"); }, 180000, 50)) << session.program->diagnostics().toStdString();
    const QImage installed = session.settled([&](const QImage& image) { return textPixelsOf(image, install.y(), DANGER) == 0; });
    EXPECT_EQ(textPixelsOf(installed, install.y(), DANGER), 0) << saveScreen(installed, QStringLiteral("install-retried")).toStdString();
}

// A termination signal during a first install (its package slowed to a
// trickle) cancels the install as the user's cancel does and ends the
// program in order: no tool and no package file left behind, status 0.
TEST(PageScreens, ATerminationSignalDuringAnInstallCancelsItAndQuitsInOrder)
{
    ScreenSession session;
    const auto changeEntry = [](QJsonObject& entry) { entry.remove(QStringLiteral("license_agreement")); };
    const QString started = session.start({}, [&] { return publishFeed(session, changeEntry); });
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const QImage available = session.acceptConsent();
    ASSERT_GE(toolsShown(available).size(), 5) << "no consent prompt or no tool list";
    ASSERT_TRUE(session.publisher.setFaults(
        QJsonObject { { QStringLiteral("*"), QJsonObject { { QStringLiteral("slow_ms"), 300 }, { QStringLiteral("chunk"), 16 } } } }));
    const auto packageRequested = [&] {
        for (const QJsonValue request : session.publisher.requests())
            if (request.toObject().value(QStringLiteral("path")).toString().startsWith(QLatin1String("/packages/")))
                return true;
        return false;
    };
    session.click(accentButton(available));
    ASSERT_TRUE(waitUntil(packageRequested, 120000)) << session.program->diagnostics().toStdString();

    ASSERT_EQ(kill(static_cast<pid_t>(session.program->pid()), SIGTERM), 0);
    ASSERT_TRUE(session.program->waitForExit(60000));
    EXPECT_FALSE(session.program->crashed()) << session.program->diagnostics().toStdString();
    EXPECT_EQ(session.program->exitCode(), 0) << session.program->diagnostics().toStdString();
    const QString log = session.program->log();
    int from = 0;
    for (const char* line : { "Received SIGTERM", "Cancelling running actions before quitting", "cancelled", "Running actions ended",
             "Shutting down CEF", "Application will exit now." }) {
        const int at = log.indexOf(QLatin1String(line), from);
        EXPECT_GE(at, 0) << line << "\n" << log.right(4000).toStdString();
        from = qMax(from, at);
    }
    EXPECT_FALSE(session.installed("demo-ide"));
    QDirIterator files(session.home.filePath(QStringLiteral(".local/share")), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        EXPECT_FALSE(file.contains(QLatin1String("/apps/")) || file.endsWith(QLatin1String(".tar.gz"))) << file.toStdString();
    }
}

namespace {

const QColor PILL(0xee, 0xf1, 0xf5);
const QString OLDEST_BUILD = QStringLiteral("253.4100.12");

// The leftmost accent-coloured text pixel of the row at y, left of its
// buttons, or -1: an update line or a row's note of its own starts where the
// name does, where a note inside the version line starts further right.
int leftmostAccentText(const QImage& image, int rowTop)
{
    // Right of the icon, whose blue is near the accent.
    for (int x = 58; x < image.width() - 150; ++x)
        for (int y = rowTop; y < qMin(image.height(), rowTop + 56); ++y)
            if (near(image.pixelColor(x, y), ACCENT, 40))
                return x;
    return -1;
}

// The leftmost dark text pixel of the row (its name), or -1.
int nameLeft(const QImage& image, int rowTop)
{
    for (int x = 58; x < image.width() - 150; ++x)
        for (int y = rowTop; y < qMin(image.height(), rowTop + 20); ++y)
            if (dark(image.pixelColor(x, y)))
                return x;
    return -1;
}

// Pixels of a badge's pill colour in the row, left of its buttons.
int pillPixels(const QImage& image, int rowTop)
{
    int count = 0;
    for (int y = rowTop; y < qMin(image.height(), rowTop + 56); ++y)
        for (int x = 58; x < image.width() - 150; ++x)
            count += near(image.pixelColor(x, y), PILL, 2) ? 1 : 0;
    return count;
}

QStringList finishedBuilds(const ScreenSession& session, const char* toolId)
{
    QStringList builds;
    for (const QString& folder : buildFolders(session, toolId))
        if (QFileInfo::exists(folder + QStringLiteral("/.feed")))
            builds << QFileInfo(folder).fileName();
    builds.sort();
    return builds;
}

// Opens the tool row's menu by pointer; its first item has the focus.
QImage openRowMenu(ScreenSession& session, const char* toolId)
{
    const QImage before = session.settled([&](const QImage& image) { return rowMenuButton(image, toolId).x() >= 0; });
    const QPoint more = rowMenuButton(before, toolId);
    session.click(more);
    return session.settled([&](const QImage& image) { return lowestNewText(before, image, more).y() > more.y() + 20; }, 60000);
}

} // namespace

// An update's row line with its size and "patch"; a rollback asked for from
// the row's menu waits for its confirmation (which starts on Cancel) and then
// says on the row what it went back to; an older build installed from the
// menu stays on its version, and its row says so.
TEST(PageScreens, TheRowShowsAnUpdatesSizeARollbacksOutcomeAndAPin)
{
    ScreenSession session;
    const auto changeEntry = [](QJsonObject& entry) { entry.remove(QStringLiteral("license_agreement")); };
    const QString started = session.start({}, [&] {
        const QString published = publishFeed(session, changeEntry);
        // Unpinned: the feed's newest build is its update, through a patch.
        return published.isEmpty() ? session.installBeforeStart("demo-ide", OLDEST_BUILD, 3) : published;
    });
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const QImage list = session.acceptConsent();
    ASSERT_GE(toolsShown(list).size(), 5) << "no consent prompt or no tool list";

    // The update line starts under the name: never cut off after the version.
    // (Rows move as the banner above them comes and goes.)
    const auto ideRow = [](const QImage& image) { return iconTop(image, "demo-ide") - 6; };
    const auto noteUnderName
        = [&](const QImage& image) { return qAbs(leftmostAccentText(image, ideRow(image)) - nameLeft(image, ideRow(image))); };
    ASSERT_GE(iconTop(list, "demo-ide"), 0);
    const QImage update = session.settled([&](const QImage& image) { return leftmostAccentText(image, ideRow(image)) >= 0; });
    EXPECT_LT(noteUnderName(update), 6) << saveScreen(update, QStringLiteral("update-row")).toStdString();
    checkScreen(update, QStringLiteral("update-row"), { QStringLiteral("demo-ide") });

    // Updated (the topmost accent button: "Update all"), the row offers the rollback.
    session.click(accentButton(update));
    ASSERT_TRUE(waitUntilPaced([&] { return finishedBuilds(session, "demo-ide").contains(NEWEST_IDE); }, 180000, 50))
        << session.program->diagnostics().toStdString();
    ASSERT_TRUE(waitForImage([&session] { return session.image(); },
        [&ideRow](const QImage& image) { return iconTop(image, "demo-ide") >= 0 && leftmostAccentText(image, ideRow(image)) < 0; },
        120000));

    // The rollback is the menu's first item; Return asks first, on Cancel:
    // Return again changes nothing. (A model arriving as the menu opens can
    // take the menu's focus away: the menu is opened again then.)
    const auto sheetShown = [](const QImage& image) { return accentButton(image).y() > 450; };
    const auto askRollback = [&] {
        QImage sheet;
        for (int attempt = 0; attempt < 3 && !sheetShown(sheet); ++attempt) {
            openRowMenu(session, "demo-ide");
            session.press({ QStringLiteral("Return") });
            sheet = session.settled(sheetShown, 20000);
        }
        return sheet;
    };
    const QImage confirm = askRollback();
    ASSERT_GT(accentButton(confirm).y(), 450) << "no confirmation: "
                                              << saveScreen(confirm, QStringLiteral("rollback-confirm")).toStdString();
    checkScreen(confirm, QStringLiteral("rollback-confirm"), {});
    session.press({ QStringLiteral("Return") });
    const QImage kept = session.settled([](const QImage& image) { return accentButton(image).y() < 450; }, 60000);
    EXPECT_LT(accentButton(kept).y(), 450) << "the sheet stayed";
    EXPECT_FALSE(session.program->log().contains(QStringLiteral("Action: Rollback"))) << "Return on the sheet rolled back";
    EXPECT_TRUE(finishedBuilds(session, "demo-ide").contains(NEWEST_IDE));

    // Again, Tab to "Roll back" and Return: the row says what it went back to.
    ASSERT_TRUE(sheetShown(askRollback()));
    session.press({ QStringLiteral("Tab"), QStringLiteral("Return") });
    ASSERT_TRUE(session.program->waitForLog(QStringLiteral("Action: Rollback"), 60000)) << session.program->diagnostics().toStdString();
    ASSERT_TRUE(waitUntilPaced([&] { return !finishedBuilds(session, "demo-ide").contains(NEWEST_IDE); }, 120000, 50))
        << finishedBuilds(session, "demo-ide").join(QLatin1Char(' ')).toStdString();
    const QImage rolledBack = session.settled([&](const QImage& image) { return leftmostAccentText(image, ideRow(image)) >= 0; }, 60000);
    EXPECT_LT(noteUnderName(rolledBack), 6) << "no note on the row: "
                                            << saveScreen(rolledBack, QStringLiteral("rolled-back")).toStdString();
    checkScreen(rolledBack, QStringLiteral("rolled-back"), { QStringLiteral("demo-ide") });

    // The oldest build of another tool, the last item of its menu (End), pins it.
    const auto installStarted = [&] { return !buildFolders(session, "demo-lite").isEmpty(); };
    for (int attempt = 0; attempt < 3 && !installStarted(); ++attempt) {
        openRowMenu(session, "demo-lite");
        session.press({ QStringLiteral("End"), QStringLiteral("Return") });
        waitUntilPaced(installStarted, 20000, 50);
    }
    ASSERT_TRUE(waitUntilPaced([&] { return !finishedBuilds(session, "demo-lite").isEmpty(); }, 180000, 50))
        << session.program->diagnostics().toStdString();
    EXPECT_EQ(finishedBuilds(session, "demo-lite"), QStringList { OLDEST_BUILD });
    const QImage pinned = session.settled([&](const QImage& image) {
        const int top = iconTop(image, "demo-lite");
        return top >= 0 && top < iconTop(image, "demo-ide") + 120 && pillPixels(image, top - 6) > 100;
    });
    const int liteTop = iconTop(pinned, "demo-lite");
    EXPECT_GT(pillPixels(pinned, liteTop - 6), 100) << "no pin on the row: " << saveScreen(pinned, QStringLiteral("pinned")).toStdString();
    checkScreen(pinned, QStringLiteral("pinned"), { QStringLiteral("demo-ide"), QStringLiteral("demo-lite") });
}
