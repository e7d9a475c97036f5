#include "BusWatch.h"
#include "NotificationWatch.h"
#include "PageImages.h"
#include "ScreenChecks.h"
#include "ScreenSession.h"

#include "support/PythonProgram.h"
#include "support/SmallVolume.h"
#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>

#include <functional>

// What the real program's window says when things go wrong, driven by real
// pointer and keys on a private X server against the local publisher with
// its fault switches, or an address nobody listens on: each failure shows
// where the user acted, in plain words, with a way on; none stays silent or
// passes for a success. The screens compare with their references
// (AMBREL_UPDATE_REFERENCES=1 rewrites them).

namespace {

const QColor WARN(0xa3, 0x5a, 0x00);
const QString NEWEST_IDE = QStringLiteral("261.2300.15");
const QString OLDEST_IDE = QStringLiteral("253.4100.12");
const QString NEWEST_IDE_PACKAGE = QStringLiteral("/packages/demo-ide-261.2300.15.tar.gz");

// Starts the program with the demo feed changed by changeEntry and with
// whatever prepare does, and accepts the consent: the tool list, or a null
// image with what went wrong in problem.
QImage startAtList(ScreenSession& session, QString* problem, const std::function<void(QJsonObject&)>& changeEntry = {},
    const std::function<QString()>& prepare = {})
{
    *problem = session.start({}, [&]() -> QString {
        if (changeEntry) {
            const QString published = session.publishDemoFeed(changeEntry);
            if (!published.isEmpty())
                return published;
        }
        return prepare ? prepare() : QString();
    });
    if (!problem->isEmpty())
        return QImage();
    const QImage list = session.acceptConsent();
    if (toolsShown(list).size() < 5) {
        *problem = QStringLiteral("no consent prompt or no tool list: ") + saveScreen(session.image(), QStringLiteral("consent"))
            + QLatin1Char('\n') + session.program->diagnostics();
        return QImage();
    }
    return list;
}

// The paths of the tool's packages in the demo feed.
QStringList packagePaths(const ScreenSession& session, const QString& toolId)
{
    QStringList paths;
    for (const QJsonValue entry : session.publisher.demoFeed().value.value(QStringLiteral("entries")).toArray())
        if (entry[QStringLiteral("id")].toString() == toolId)
            paths << QUrl(entry[QStringLiteral("package")][QStringLiteral("url")].toString()).path();
    return paths;
}

// The button of the tool's row filled with the colour (Install and Retry
// with the accent, Cancel with the danger colour), or (-1, -1). A row with
// an error or a retry is taller than the icon.
QPoint rowButton(const QImage& image, const char* toolId, QColor colour = ACCENT)
{
    const int top = iconTop(image, toolId);
    if (top < 0)
        return QPoint(-1, -1);
    const QRect row(0, qMax(0, top - 30), image.width(), 90);
    const QPoint found = filledButton(image.copy(row), colour);
    return found.x() < 0 ? found : found + row.topLeft();
}

// Whether the tool's row says why it failed (text in the danger colour) and
// offers Retry.
bool showsRowError(const QImage& image, const char* toolId)
{
    const int top = iconTop(image, toolId);
    return top >= 0 && textPixelsOf(image, top + 26, DANGER) > 40 && rowButton(image, toolId).x() >= 0;
}

// The lowest line of accent-coloured text (a link, not a filled button) in
// the image, or (-1, -1).
QPoint lowestLink(const QImage& image, int fromX = 0)
{
    for (int y = image.height() - 1; y >= 0; --y) {
        int longest = 0;
        int run = 0;
        int first = -1;
        for (int x = fromX; x < image.width() - 14; ++x) {
            const bool accent = near(image.pixelColor(x, y), ACCENT, 40);
            run = accent ? run + 1 : 0;
            longest = qMax(longest, run);
            if (accent && first < 0)
                first = x;
        }
        if (first >= 0 && longest < 10)
            return QPoint(first + 4, y - 3);
    }
    return QPoint(-1, -1);
}

// Whether the tool's row shows its work: no error and no accent button
// (Install or Retry) on it, its button dimmed ("Working…") or Cancel.
bool showsRowWork(const QImage& image, const char* toolId)
{
    const int top = iconTop(image, toolId);
    return top >= 0 && textPixelsOf(image, top + 26, DANGER) < 10 && rowButton(image, toolId).x() < 0;
}

int count(const QString& text, const QString& part) { return text.count(part); }

// Whether the notice under the tabs says something in the danger colour,
// with a Retry as the topmost accent button.
bool showsFailedCheck(const QImage& image)
{
    return pixelsOf(image, QRect(0, 76, image.width(), 90), DANGER) > 150 && accentButton(image).y() > 76 && accentButton(image).y() < 166;
}

// A signed one-entry document of the tool, as a single-item install link names it.
QString publishSingleItem(const ScreenSession& session, const QString& toolId, const QString& path)
{
    const Result<QJsonObject> feed = session.publisher.demoFeed();
    if (!feed.ok)
        return feed.error;
    QJsonArray entries;
    for (const QJsonValue entry : feed.value.value(QStringLiteral("entries")).toArray())
        if (entry[QStringLiteral("id")].toString() == toolId && entries.isEmpty())
            entries.append(entry);
    QJsonObject document = feed.value;
    document.insert(QStringLiteral("entries"), entries);
    const Result<void> published = session.publisher.publishFeed(QStringLiteral(AMBREL_BINARY_DIR "/feed-keys"), path, document);
    return published.ok ? QString() : published.error;
}

// A tar.gz whose members are (name, content); empty when python could not make it.
QByteArray tarGz(const QList<QPair<QString, QByteArray>>& members)
{
    QJsonArray list;
    for (const auto& member : members)
        list.append(QJsonArray { member.first, QString::fromLatin1(member.second.toBase64()) });
    QProcess python;
    python.start(pythonProgram(),
        { QStringLiteral("-c"),
            QStringLiteral("import base64, io, json, sys, tarfile\n"
                           "out = io.BytesIO()\n"
                           "with tarfile.open(fileobj=out, mode='w:gz') as t:\n"
                           "    for name, data in json.loads(sys.argv[1]):\n"
                           "        info = tarfile.TarInfo(name)\n"
                           "        data = base64.b64decode(data)\n"
                           "        info.size = len(data)\n"
                           "        info.mode = 0o755\n"
                           "        t.addfile(info, io.BytesIO(data))\n"
                           "sys.stdout.buffer.write(out.getvalue())\n"),
            QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)) });
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return QByteArray();
    return python.readAllStandardOutput();
}

// Serves the package bytes at path and points the entry at them.
QString replacePackage(const ScreenSession& session, QJsonObject& entry, const QString& path, const QByteArray& bytes)
{
    if (bytes.isEmpty() || !session.publisher.putFile(path, bytes))
        return QStringLiteral("cannot serve ") + path;
    QJsonObject package = entry.value(QStringLiteral("package")).toObject();
    package.insert(QStringLiteral("url"), session.publisher.url(path).toString());
    package.insert(QStringLiteral("size"), bytes.size());
    package.insert(QStringLiteral("checksums"),
        QJsonArray { QJsonObject { { QStringLiteral("alg"), QStringLiteral("sha-256") },
            { QStringLiteral("value"), QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()) } } });
    entry.insert(QStringLiteral("package"), package);
    return QString();
}

} // namespace

// With every feed answering 503, the user's check for updates says that it
// failed and why, under the tabs with a Retry, and never that there are no
// updates; once the server answers again, Retry checks and the notice goes.
TEST(FailureScreens, ACheckForUpdatesThatReachesNoFeedSaysWhyAndRetries)
{
    ScreenSession session;
    QString problem;
    const QImage list = startAtList(session, &problem);
    ASSERT_FALSE(list.isNull()) << problem.toStdString();
    NotificationWatch notifications;
    ASSERT_TRUE(session.publisher.setFaults(QJsonObject { { QStringLiteral("*"), QJsonObject { { QStringLiteral("status"), 503 } } } }));
    const QPoint refresh = refreshButton(list);
    ASSERT_GE(refresh.x(), 0);
    session.click(refresh);

    const QImage failed = session.settled(showsFailedCheck, 120000);
    ASSERT_TRUE(showsFailedCheck(failed)) << "no failure under the tabs: "
                                          << saveScreen(failed, QStringLiteral("refresh-failed")).toStdString() << "\n"
                                          << session.program->diagnostics().toStdString();
    checkScreen(failed, QStringLiteral("refresh-failed"), { QStringLiteral("demo-ide") });
    const QString failure = QStringLiteral("Could not check for updates: the server answered 503 Service Unavailable");
    EXPECT_TRUE(notifications.waitFor(failure, 30000)) << notifications.seen().right(3000).toStdString();
    EXPECT_FALSE(notifications.seen().contains(QLatin1String("No updates available")));

    ASSERT_TRUE(session.publisher.setFaults(QJsonObject()));
    session.click(accentButton(failed));
    EXPECT_TRUE(notifications.waitFor(QStringLiteral("No updates available"), 120000)) << notifications.seen().right(3000).toStdString();
    const QImage checked = session.settled([](const QImage& image) { return !showsFailedCheck(image) && toolsShown(image).size() >= 5; });
    EXPECT_FALSE(showsFailedCheck(checked)) << saveScreen(checked, QStringLiteral("refresh-retried")).toStdString();
}

// With the download server an address nobody listens on, every click on
// Install (then Retry) puts the row at work at once, though the install
// fails within a moment, and ends on the row with why, and a Retry.
TEST(FailureScreens, AnInstallWithTheServerUnreachableSaysWhyOnItsRowEachTime)
{
    ScreenSession session;
    session.serverOverride = QStringLiteral("http://127.0.0.1:9");
    QString problem;
    const QImage list = startAtList(session, &problem);
    ASSERT_FALSE(list.isNull()) << problem.toStdString();
    const auto failedOnRow = [](const QImage& image) { return showsRowError(image, "demo-ide"); };
    const QString attempt = QStringLiteral("Feed update return en empty result");
    QImage shown = list;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const int before = count(session.program->log(), attempt);
        // Install, then Retry.
        // The work shows for a moment only: the screen is watched from the click on.
        const std::unique_ptr<QProcess> clicking = session.startClick(rowButton(shown, "demo-ide"));
        QImage working;
        EXPECT_TRUE(waitForImage(
            [&session] { return session.image(); }, [](const QImage& image) { return showsRowWork(image, "demo-ide"); }, 30000, &working))
            << "the row showed no work: " << saveScreen(working, QStringLiteral("install-unreachable-working")).toStdString();
        clicking->waitForFinished(10000);
        ASSERT_TRUE(waitUntil([&] { return count(session.program->log(), attempt) > before; }, 120000))
            << session.program->diagnostics().toStdString();
        const QImage failed = session.settled(failedOnRow, 120000);
        ASSERT_TRUE(failedOnRow(failed)) << "no error on the row: "
                                         << saveScreen(failed, QStringLiteral("install-unreachable")).toStdString() << "\n"
                                         << session.program->diagnostics().toStdString();
        if (round == 1)
            checkScreen(failed, QStringLiteral("install-unreachable"), { QStringLiteral("demo-ide") });
        shown = failed;
    }
    EXPECT_FALSE(QFileInfo::exists(session.typeFolder("demo-ide")));
}

// The Install button turns into Cancel under the pointer as the install
// starts: the second click of a double click never cancels it. The desktop's
// double-click interval is set long (10 s), so that the second click lands
// on Cancel within it however long a loaded machine takes to show Cancel.
TEST(FailureScreens, ADoubleClickOnInstallInstallsAndNeverCancels)
{
    constexpr int DOUBLE_CLICK_MS = 10000;
    ScreenSession session;
    QString problem;
    // The package comes slowly: the download is still running at the second click.
    const QImage list = startAtList(session, &problem, {}, [&session]() -> QString {
        // The toolkit takes the double-click interval from the desktop's settings.
        const QString settings = session.home.filePath(QStringLiteral(".config/kdeglobals"));
        QDir().mkpath(QFileInfo(settings).path());
        QFile file(settings);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(QStringLiteral("[KDE]\nDoubleClickInterval=%1\n").arg(DOUBLE_CLICK_MS).toUtf8()) <= 0)
            return QStringLiteral("cannot write ") + settings;
        session.program->environment().insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("kde"));
        session.program->environment().insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("5"));
        return session.publisher.setFaults(QJsonObject {
                   { NEWEST_IDE_PACKAGE, QJsonObject { { QStringLiteral("slow_ms"), 300 }, { QStringLiteral("chunk"), 128 } } } })
            ? QString()
            : QStringLiteral("the publisher took no faults");
    });
    ASSERT_FALSE(list.isNull()) << problem.toStdString();
    const QPoint install = rowButton(list, "demo-ide");
    ASSERT_GE(install.x(), 0) << saveScreen(list, QStringLiteral("double-click-list")).toStdString();
    const QPoint at = session.origin + install;
    const QStringList clickThere { QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
        QStringLiteral("1") };
    const auto cancelUnderPointer = [&] {
        const QImage area = grabWindowArea(session.desktop, session.window, QRect(install - QPoint(30, 12), QSize(60, 24)));
        return !area.isNull() && pixelsOf(area, area.rect(), DANGER, 6) > 200;
    };

    QElapsedTimer sinceFirst;
    sinceFirst.start();
    session.xdotool(clickThere);
    ASSERT_TRUE(waitUntil(cancelUnderPointer, DOUBLE_CLICK_MS - 2000))
        << "no Cancel under the pointer: " << saveScreen(session.image(), QStringLiteral("double-click")).toStdString() << "\n"
        << session.program->diagnostics().toStdString();
    ASSERT_LT(sinceFirst.elapsed(), DOUBLE_CLICK_MS - 1000);
    session.xdotool(clickThere);
    session.xdotool({ QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("1023") });

    ASSERT_TRUE(waitUntilPaced([&] { return session.installed("demo-ide"); }, 180000, 50)) << session.program->diagnostics().toStdString();
    EXPECT_TRUE(session.program->waitForLog(QStringLiteral("Installed to"), 60000)) << session.program->diagnostics().toStdString();
}

// Each kind of failure gets one plain sentence on its row, kept there; the
// program's own text shows under "Details"; no build folder and no type
// folder stays.
TEST(FailureScreens, EachFailureSaysInPlainWordsOnItsRowWithItsDetails)
{
    ScreenSession session;
    const struct {
        const char* tool;
        QJsonObject fault; // of its packages
    } faults[] = {
        { "demo-ide", QJsonObject { { QStringLiteral("oversize"), 4096 } } },
        { "demo-lite", {} }, // its feed entry states another checksum
        { "demo-data", {} }, // its package holds the build's marker
        // A refusal (a server error would be asked again), whose words wrap
        // on the row as a server error's would.
        { "demo-web", QJsonObject { { QStringLiteral("status"), 415 } } },
    };
    // Every build of demo-data comes as one package that holds the build's marker.
    const QByteArray marked = tarGz({ { QStringLiteral("demo-data/bin/demo-data.sh"), QByteArray("#!/bin/sh\n") },
        { QStringLiteral("demo-data/.feed"), QByteArray("{}") } });
    ASSERT_FALSE(marked.isEmpty()) << "no package made";
    QString replaced;
    const auto changeEntry = [&](QJsonObject& entry) {
        const QString id = entry.value(QStringLiteral("id")).toString();
        if (id == QLatin1String("demo-lite")) {
            QJsonObject package = entry.value(QStringLiteral("package")).toObject();
            package.insert(QStringLiteral("checksums"),
                QJsonArray { QJsonObject {
                    { QStringLiteral("alg"), QStringLiteral("sha-256") }, { QStringLiteral("value"), QString(64, QLatin1Char('0')) } } });
            entry.insert(QStringLiteral("package"), package);
        } else if (id == QLatin1String("demo-data")) {
            replaced += replacePackage(session, entry, QStringLiteral("/packages/demo-data-marked.tar.gz"), marked);
        }
    };
    QString problem;
    const QImage list = startAtList(session, &problem, changeEntry, [&]() -> QString {
        if (!replaced.isEmpty())
            return replaced;
        QJsonObject table;
        for (const auto& f : faults)
            if (!f.fault.isEmpty())
                for (const QString& path : packagePaths(session, QLatin1String(f.tool)))
                    table.insert(path, f.fault);
        return session.publisher.setFaults(table) ? QString() : QStringLiteral("the publisher took no faults");
    });
    ASSERT_FALSE(list.isNull()) << problem.toStdString();

    for (const auto& f : faults) {
        SCOPED_TRACE(f.tool);
        const QImage before = session.settled([&](const QImage& image) { return rowButton(image, f.tool).x() >= 0; });
        const QPoint install = rowButton(before, f.tool);
        ASSERT_GE(install.x(), 0) << saveScreen(before, QStringLiteral("install-failures-before")).toStdString();
        session.click(install);
        const auto failed = [&](const QImage& image) { return showsRowError(image, f.tool); };
        const QImage after = session.settled(failed, 180000);
        ASSERT_TRUE(failed(after)) << "no error on the row: " << saveScreen(after, QStringLiteral("install-failures")).toStdString() << "\n"
                                   << session.program->diagnostics().toStdString();
        EXPECT_TRUE(buildFolders(session, f.tool).isEmpty()) << buildFolders(session, f.tool).join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(QFileInfo::exists(session.typeFolder(f.tool)));
    }
    const QImage all = session.settled([&](const QImage& image) { return toolsShown(image).size() >= 5; });
    checkScreen(all, QStringLiteral("install-failures"), { QStringLiteral("demo-ide"), QStringLiteral("demo-web") });

    // The first row's "Details" (its link under the sentence) shows the program's own text.
    const int top = iconTop(all, "demo-ide");
    const QPoint details = lowestLink(all.copy(QRect(0, 0, all.width() - 150, top + 80)), 58);
    ASSERT_GE(details.x(), 0) << "no Details link";
    session.click(details);
    const QImage opened
        = session.settled([&](const QImage& image) { return iconTop(image, "demo-lite") > iconTop(all, "demo-lite") + 20; });
    EXPECT_GT(iconTop(opened, "demo-lite"), iconTop(all, "demo-lite") + 20)
        << saveScreen(opened, QStringLiteral("install-failure-details")).toStdString();
    checkScreen(opened, QStringLiteral("install-failure-details"), { QStringLiteral("demo-ide") });
}

// A tool installed onto a full volume says so on its row and leaves nothing.
TEST(FailureScreens, AnInstallOntoAFullVolumeSaysSoOnItsRow)
{
    ScreenSession session;
    const QString location = session.home.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(location));
    SmallVolume volume(location, 64 * 1024);
    if (!volume.isMounted())
        GTEST_SKIP() << "mounting a small volume needs the superuser";
    // Filled up: nothing more fits.
    {
        QFile filler(location + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
    }
    QString problem;
    const QImage list = startAtList(session, &problem, {}, [&]() -> QString {
        QFile settings(session.settingsPath());
        const QByteArray text
            = QStringLiteral(R"({"update":{"install_automatically":false},"install_location":"%1"})").arg(location).toUtf8();
        if (!settings.open(QIODevice::WriteOnly) || settings.write(text) != text.size())
            return QStringLiteral("cannot write the settings");
        return QString();
    });
    ASSERT_FALSE(list.isNull()) << problem.toStdString();
    session.click(rowButton(list, "demo-ide"));
    const auto failedOnRow = [](const QImage& image) { return showsRowError(image, "demo-ide"); };
    const QImage failed = session.settled(failedOnRow, 180000);
    ASSERT_TRUE(failedOnRow(failed)) << "no error on the row: " << saveScreen(failed, QStringLiteral("install-disk-full")).toStdString()
                                     << "\n"
                                     << session.program->diagnostics().toStdString();
    checkScreen(failed, QStringLiteral("install-disk-full"), { QStringLiteral("demo-ide") });
    // Nothing of the failed install stays, not even an empty "apps".
    EXPECT_FALSE(QFileInfo::exists(location + QStringLiteral("/apps")));
}

// A sign-in address the program refuses (plain http to another machine)
// says why in the account area instead of only in the log.
TEST(FailureScreens, ARefusedSignInAddressSaysWhyInTheAccountArea)
{
    ScreenSession session;
    QString problem;
    const QImage list = startAtList(session, &problem, {}, [&session] {
        // The account configuration cannot be fetched: the fallback address it refuses is used.
        session.program->environment().insert(QStringLiteral("AMBREL_HVA_CONFIG_SERVER"), QStringLiteral("http://127.0.0.1:9"));
        session.program->environment().insert(
            QStringLiteral("AMBREL_HVA_OAUTH_FALLBACK_URL"), QStringLiteral("http://accounts.example.invalid"));
        return QString();
    });
    ASSERT_FALSE(list.isNull()) << problem.toStdString();
    ASSERT_TRUE(session.program->waitForLog(QStringLiteral("using fallback URL"), 120000)) << session.program->diagnostics().toStdString();

    session.click(settingsButton(list));
    session.settled([](const QImage& image) { return toolsShown(image).isEmpty(); });
    session.scroll(40, QStringLiteral("5"));
    const QImage settings = session.settled([](const QImage& image) { return accentButton(image).x() >= 0; });
    const QPoint signIn = accentButton(settings);
    ASSERT_GE(signIn.x(), 0) << saveScreen(settings, QStringLiteral("sign-in-refused")).toStdString();
    session.click(signIn);
    // Under the button, in the account area.
    const auto refused = [&](const QImage& image) { return pixelsOf(image, QRect(0, signIn.y() + 16, image.width(), 90), DANGER) > 150; };
    const QImage shown = session.settled(refused, 60000);
    ASSERT_TRUE(refused(shown)) << "nothing said: " << saveScreen(shown, QStringLiteral("sign-in-refused")).toStdString() << "\n"
                                << session.program->diagnostics().toStdString();
    checkScreen(shown, QStringLiteral("sign-in-refused"), {});
    EXPECT_TRUE(
        session.program->log().contains(QLatin1String("Refusing the Halvorn Account sign-in address http://accounts.example.invalid")));
}

// A first start writes no autostart entry and no URL-scheme association
// before the user accepts the agreement, and reads no keychain (which would
// start a keyring service over the session bus): "Decline and quit" leaves
// the desktop as it was, and takes back what the run wrote in the home
// (its settings, statistics, browser data, the shared machine ids).
// Accepted on a later start, the entries are written and the keychain read.
TEST(FailureScreens, DeclineAndQuitLeavesNothingOfTheRunBehindAndReadsNoKeychain)
{
    ScreenSession session;
    const QString autostart = session.home.filePath(QStringLiteral(".config/autostart/halvorn-ambrel.desktop"));
    const QString associations = session.home.filePath(QStringLiteral(".config/mimeapps.list"));
    const auto schemeRegistered = [&] { return readTextFile(associations).contains(QLatin1String("x-scheme-handler/halvorn")); };
    // Everything below HOME but the runtime folder (the bus's and the
    // engine's sockets) and the graphics driver's shader cache, which every
    // program that draws with it fills.
    const auto homeFiles = [&] {
        QStringList files;
        QDirIterator it(session.home.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = QDir(session.home.path()).relativeFilePath(it.next());
            const bool drivers = path == QLatin1String(".cache") || path.startsWith(QLatin1String(".cache/mesa_shader_cache"));
            if (!path.startsWith(QLatin1String(".runtime")) && !drivers)
                files << path;
        }
        files.sort();
        return files;
    };
    const auto keychainAsked = [](BusWatch& bus) {
        const QString seen = bus.seen();
        return seen.contains(QLatin1String("org.freedesktop.secrets")) || seen.contains(QLatin1String("kwalletd"));
    };
    BusWatch bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "no bus to watch";
    QStringList before;
    // A first start finds no settings of its own.
    const QString started = session.start({}, [&] {
        QFile::remove(session.settingsPath());
        before = homeFiles();
        session.program->environment().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        return QString();
    });
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const QImage consent = session.settled([](const QImage& image) { return accentButton(image).y() > image.height() / 2; });
    ASSERT_GT(accentButton(consent).y(), consent.height() / 2) << "no consent sheet";
    EXPECT_FALSE(QFileInfo::exists(autostart));
    EXPECT_FALSE(schemeRegistered());

    // "Decline and quit" is one Shift+Tab from "Accept", where the sheet starts.
    session.press({ QStringLiteral("shift+Tab"), QStringLiteral("Return") });
    ASSERT_TRUE(session.program->waitForExit(60000)) << session.program->diagnostics().toStdString();
    EXPECT_EQ(session.program->exitCode(), 0);
    EXPECT_TRUE(session.program->log().contains(QLatin1String("Privacy Policy not accepted")));
    // The engine's profile was never in the home: its own threads write it
    // until after the program last looks.
    EXPECT_TRUE(session.program->log().contains(QLatin1String("Until the agreement is accepted the browser keeps its data in")));
    EXPECT_FALSE(QFileInfo::exists(autostart));
    EXPECT_FALSE(schemeRegistered()) << readTextFile(associations).toStdString();
    EXPECT_EQ(homeFiles(), before);
    EXPECT_FALSE(keychainAsked(bus)) << bus.seen().right(3000).toStdString();

    const QString again = session.restart();
    ASSERT_TRUE(again.isEmpty()) << again.toStdString();
    ASSERT_GE(toolsShown(session.acceptConsent()).size(), 5);
    EXPECT_TRUE(waitUntil(
        [&] { return readTextFile(autostart).contains(QLatin1String("X-GNOME-Autostart-enabled=true")) && schemeRegistered(); }, 60000))
        << readTextFile(autostart).toStdString() << readTextFile(associations).toStdString()
        << session.program->diagnostics().toStdString();
    EXPECT_TRUE(waitUntil([&] { return keychainAsked(bus); }, 60000)) << session.program->diagnostics().toStdString();
    // The scan after the answer keeps its walks of the desktop entries for the next start.
    EXPECT_TRUE(waitUntil(
        [&] { return QFileInfo::exists(session.home.filePath(QStringLiteral(".cache/Halvorn/Ambrel/desktop-entries"))); }, 60000));
}

// A link of the program's scheme opened while the program was closed starts
// it with the URL: once the agreement is accepted, the URL is handled as a
// second start's is (here, the single-item install link shows its sheet).
TEST(FailureScreens, AFirstStartsUrlIsHandledOnceTheAgreementIsAccepted)
{
    ScreenSession session;
    const QString document = QStringLiteral("/single/demo-lite.feed");
    const QString started = session.start({}, [&]() -> QString {
        const QString published = publishSingleItem(session, QStringLiteral("demo-lite"), document);
        session.arguments = QStringList { QStringLiteral("halvorn://ambrel/driftel?url=")
            + QString::fromLatin1(QUrl::toPercentEncoding(session.publisher.url(document).toString())) };
        return published;
    });
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const QImage consent = session.settled([](const QImage& image) { return accentButton(image).y() > image.height() / 2; });
    ASSERT_GT(accentButton(consent).y(), consent.height() / 2) << "no consent sheet";
    EXPECT_FALSE(session.program->log().contains(QLatin1String("Processing driftel")));

    session.click(accentButton(consent));
    ASSERT_TRUE(session.program->waitForLog(QStringLiteral("Privacy Policy accepted"), 60000));
    ASSERT_TRUE(session.program->waitForLog(QStringLiteral("Asking user permission to install"), 120000))
        << session.program->diagnostics().toStdString();
    // The consent sheet may still stand while the program asks: the proposal
    // is the next sheet with its accent button low, not the consent one.
    const QImage proposal = session.settled(
        [&consent](const QImage& image) { return accentButton(image).y() > image.height() / 2 && differingShare(image, consent) > 0.02; });
    checkScreen(proposal, QStringLiteral("first-start-url"), {});
}

// "Clean up" names the builds that go and that rolling back to them ends,
// removes nothing before the user confirms, then says what it freed; each
// build goes with its own options file.
TEST(FailureScreens, CleanUpNamesWhatGoesAsksFirstAndSaysWhatItFreed)
{
    ScreenSession session;
    QString problem;
    // Unpinned: the feed's newest build is its update.
    const QImage list = startAtList(session, &problem, {}, [&session]() -> QString {
        const QString installed = session.installBeforeStart("demo-ide", OLDEST_IDE, 3);
        if (!installed.isEmpty())
            return installed;
        // The options file the earlier run's install wrote beside the build.
        const QStringList folders = buildFolders(session, "demo-ide");
        QFile options(folders.value(0) + QStringLiteral(".vmoptions"));
        if (folders.size() != 1 || !options.open(QIODevice::WriteOnly) || options.write("-Xmx512m\n") <= 0)
            return QStringLiteral("cannot write the build's options file");
        return QString();
    });
    ASSERT_FALSE(list.isNull()) << problem.toStdString();
    const auto builds = [&] {
        QStringList names;
        for (const QString& folder : buildFolders(session, "demo-ide"))
            names << QFileInfo(folder).fileName();
        names.sort();
        return names;
    };
    // "Update all", the topmost accent button, keeps the old build for a rollback.
    const QImage update
        = session.settled([](const QImage& image) { return accentButton(image).x() >= 0 && accentButton(image).y() < 200; });
    session.click(accentButton(update));
    const QString channel = QFileInfo(buildFolders(session, "demo-ide").value(0)).path();
    ASSERT_TRUE(waitUntil(
        [&] {
            return builds() == QStringList({ OLDEST_IDE, NEWEST_IDE })
                && QFileInfo::exists(channel + QLatin1Char('/') + NEWEST_IDE + QStringLiteral("/.feed"));
        },
        180000))
        << builds().join(QLatin1Char(' ')).toStdString() << session.program->diagnostics().toStdString();

    // The footer's "Clean up", at the end of the list.
    QImage end;
    QPoint cleanUp(-1, -1);
    for (int attempt = 0; attempt < 10 && cleanUp.x() < 0; ++attempt) {
        session.scroll(40, QStringLiteral("5"));
        end = session.settled([](const QImage& image) { return toolsShown(image).contains(QLatin1String("demo-ops")); });
        cleanUp = lowestLink(end);
    }
    ASSERT_GE(cleanUp.x(), 0) << "no Clean up: " << saveScreen(end, QStringLiteral("clean-up-footer")).toStdString();
    session.click(cleanUp);
    const auto asking = [](const QImage& image) { return filledButton(image, DANGER).y() > image.height() / 2; };
    const QImage confirm = session.settled(asking, 60000);
    ASSERT_TRUE(asking(confirm)) << saveScreen(confirm, QStringLiteral("clean-up-confirm")).toStdString();
    checkScreen(confirm, QStringLiteral("clean-up-confirm"), {});
    EXPECT_EQ(builds(), QStringList({ OLDEST_IDE, NEWEST_IDE }));

    session.click(filledButton(confirm, DANGER));
    ASSERT_TRUE(waitUntil([&] { return builds() == QStringList { NEWEST_IDE }; }, 120000)) << session.program->diagnostics().toStdString();
    EXPECT_FALSE(QFileInfo::exists(channel + QLatin1Char('/') + OLDEST_IDE + QStringLiteral(".vmoptions")));
    EXPECT_TRUE(QFileInfo::exists(channel + QLatin1Char('/') + NEWEST_IDE + QStringLiteral(".vmoptions")));
    session.scroll(40, QStringLiteral("4"));
    // The outcome, in a notice above the list: the installed row starts lower
    // than it would under the list's first heading.
    const auto told = [&](const QImage& image) { return !asking(image) && iconTop(image, "demo-ide") > 160; };
    const QImage done = session.settled(told);
    EXPECT_TRUE(told(done)) << saveScreen(done, QStringLiteral("clean-up-done")).toStdString();
    checkScreen(done, QStringLiteral("clean-up-done"), { QStringLiteral("demo-ide") });
}

// A server that drops every answer at 0 bytes: the row says that the
// download retries, when, which attempt and why, with Cancel, which stops it
// and leaves nothing behind.
TEST(FailureScreens, ADownloadThatKeepsFailingShowsItsRetriesAndCancelStopsIt)
{
    ScreenSession session;
    QString problem;
    const QImage list = startAtList(session, &problem, {}, [&session] {
        return session.publisher.setFaults(QJsonObject { { NEWEST_IDE_PACKAGE, QJsonObject { { QStringLiteral("drop_after"), 0 } } } })
            ? QString()
            : QStringLiteral("the publisher took no faults");
    });
    ASSERT_FALSE(list.isNull()) << problem.toStdString();
    session.click(rowButton(list, "demo-ide"));

    // The third resumed request ends: the fourth attempt waits 22 s.
    const QString resumed = QStringLiteral("DownloadSession: resuming download of");
    ASSERT_TRUE(waitUntil(
        [&] { return count(session.program->log(), resumed) >= 3 && session.program->log().count(QLatin1String("Finished request")) >= 4; },
        120000))
        << session.program->diagnostics().toStdString();
    const auto retrying = [](const QImage& image) {
        const int top = iconTop(image, "demo-ide");
        return top >= 0 && pixelsOf(image, QRect(50, top - 10, image.width() - 200, 80), WARN) > 40
            && rowButton(image, "demo-ide", DANGER).x() >= 0;
    };
    QImage shown;
    ASSERT_TRUE(waitForImage([&session] { return session.image(); }, retrying, 30000, &shown))
        << "no retry on the row: " << saveScreen(shown, QStringLiteral("install-retrying")).toStdString();
    checkScreen(shown, QStringLiteral("install-retrying"), { QStringLiteral("demo-ide") });

    session.click(rowButton(shown, "demo-ide", DANGER));
    const auto stoppedOnRow = [&](const QImage& image) { return !retrying(image) && rowButton(image, "demo-ide").x() >= 0; };
    const QImage stopped = session.settled(stoppedOnRow);
    EXPECT_TRUE(stoppedOnRow(stopped)) << saveScreen(stopped, QStringLiteral("install-retry-stopped")).toStdString();
    EXPECT_TRUE(waitUntilPaced(
        [&] { return buildFolders(session, "demo-ide").isEmpty() && !QFileInfo::exists(session.typeFolder("demo-ide")); }, 30000, 50))
        << buildFolders(session, "demo-ide").join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(session.installed("demo-ide"));
}
