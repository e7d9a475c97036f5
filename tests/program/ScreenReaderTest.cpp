#include "ScreenReader.h"
#include "AccessibilityBus.h"
#include "BusWatch.h"
#include "PageImages.h"
#include "ScreenSession.h"

#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>

#include <memory>

// The real program as a screen-reader user meets it, on a private X server
// and a session bus of the test's own with the desktop's accessibility bus,
// driven by real keys, and heard through a listener on the accessibility bus
// as a screen reader hears it: an install from start to finish, a failure, a
// download's retry and a notice are each said once, in words, while the
// keyboard focus stays on the control the user is on; the progress bar reads
// its share as the install goes on, and its new name is told. The same holds
// when the screen reader is turned on only after the program started.

namespace {

const QString IDE_PACKAGE = QStringLiteral("/packages/demo-ide-261.2300.15.tar.gz");
const QString LITE_PACKAGE = QStringLiteral("/packages/demo-lite-261.2300.15.tar.gz");
const QString DATA_PACKAGE = QStringLiteral("/packages/demo-data-261.2300.15.tar.gz");

// How the screen reader comes to the program.
enum class Arrival {
    // On as the program starts.
    OnAtStart,
    // No accessibility bus at the program's start; the desktop starts it
    // later with no screen reader on, then the screen reader is turned on by
    // its key: the desktop's status changes.
    TurnedOnLater,
    // No accessibility bus at the program's start, only the stale address a
    // launcher that ended left on the display; the bus and the screen reader come later.
    StartedLater,
};

std::string arrivalName(const ::testing::TestParamInfo<Arrival>& info)
{
    switch (info.param) {
    case Arrival::OnAtStart:
        return "onAtStart";
    case Arrival::TurnedOnLater:
        return "turnedOnLater";
    case Arrival::StartedLater:
        return "startedLaterWithAStaleAddress";
    }
    return "unknown";
}

QString compact(const QJsonObject& object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

QString eventType(const QJsonObject& event) { return event.value(QStringLiteral("type")).toString(); }
QString sourceName(const QJsonObject& event) { return event.value(QStringLiteral("name")).toString(); }
QString sourceRole(const QJsonObject& event) { return event.value(QStringLiteral("role")).toString(); }

bool isFocusGained(const QJsonObject& event)
{
    return eventType(event) == QLatin1String("object:state-changed:focused") && event.value(QStringLiteral("detail1")).toInt() == 1;
}

// The program's page heard through a screen reader's listener.
class ScreenReaderUse : public ::testing::Test {
protected:
    // Keys pressed into the window, then a wait until the focus has moved
    // to an object named so (Tab goes on from one control to the next, Down
    // from one menu item to the next). Each press waits for its own move, a
    // focus on something other than what had it: a row drawn again gives
    // its control the focus back, and a press made on that event while the
    // last one's move is still on its way would end one control too far.
    bool tabTo(const QString& name, const QString& key = QStringLiteral("Tab"))
    {
        for (int press = 0; press < 40; ++press) {
            const QString from = m_reader->focused().value(QStringLiteral("name")).toString();
            if (from == name)
                return true;
            const int before = int(m_reader->events().size());
            m_session.press({ key });
            waitUntil(
                [&] {
                    const QList<QJsonObject> events = m_reader->events();
                    return std::any_of(events.begin() + before, events.end(),
                        [&](const QJsonObject& event) { return isFocusGained(event) && sourceName(event) != from; });
                },
                30000);
        }
        return m_reader->focused().value(QStringLiteral("name")).toString() == name;
    }

    // Whether the screen reader finds the focus on the object named so, soon.
    bool focusComesTo(const QString& name, int timeoutMs = 30000)
    {
        return waitUntil([&] { return m_reader->focused().value(QStringLiteral("name")).toString() == name; }, timeoutMs);
    }

    // The focus events that came since the event numbered from.
    QStringList focusSince(int from)
    {
        QStringList moves;
        const QList<QJsonObject> events = m_reader->events();
        for (int i = from; i < events.size(); ++i)
            if (isFocusGained(events.at(i)))
                moves << sourceRole(events.at(i)) + QStringLiteral(": ") + sourceName(events.at(i));
        return moves;
    }

    std::string said() { return m_reader->spoken().join(QLatin1Char('\n')).toStdString(); }

    // For a failure's message: the program's log lines that name a text,
    // and the requests for a path with the faults they met.
    std::string logLinesWith(const QString& text)
    {
        return m_session.program->log().split(QLatin1Char('\n')).filter(text).join(QLatin1Char('\n')).toStdString();
    }
    std::string requestsFor(const QString& path)
    {
        QStringList lines;
        for (const QJsonValue& request : m_session.publisher.requests())
            if (request.toObject().value(QStringLiteral("path")).toString() == path)
                lines << compact(request.toObject());
        return lines.join(QLatin1Char('\n')).toStdString();
    }

    // A screen reader's listener on the accessibility bus; empty once it
    // finds the program there, else what went wrong.
    QString listen()
    {
        m_reader = std::make_unique<ScreenReader>(m_bus.address(), m_session.desktop.display());
        const QString listening = m_reader->start();
        if (!listening.isEmpty())
            return listening;
        if (!m_reader->waitForApplication(120000))
            return QStringLiteral("no screen reader finds the program: ") + m_reader->diagnostics() + m_session.program->diagnostics();
        return QString();
    }

    // The consent sheet starts on Accept: Return answers it. Whether the
    // program took the consent; the page then shows the tool list.
    bool acceptConsentByKeys()
    {
        const QString accepted = QStringLiteral("Privacy Policy accepted");
        for (int attempt = 0; attempt < 5 && !m_session.program->log().contains(accepted); ++attempt) {
            m_session.settled([](const QImage&) { return true; });
            m_session.press({ QStringLiteral("Return") });
            m_session.program->waitForLog(accepted, 20000);
        }
        if (!m_session.program->log().contains(accepted))
            return false;
        m_session.settled([](const QImage& image) { return toolsShown(image).size() >= 5; });
        return true;
    }

    ScreenSession m_session;
    BusWatch m_bus;
    std::unique_ptr<AccessibilityBus> m_accessibility;
    std::unique_ptr<ScreenReader> m_reader;
};

class ScreenReaderTest : public ScreenReaderUse, public ::testing::WithParamInterface<Arrival> { };

} // namespace

TEST_P(ScreenReaderTest, HearsAnInstallAFailureARetryAndANoticeOnceEachWhileTheFocusStays)
{
    const Arrival arrival = GetParam();
    ASSERT_FALSE(m_bus.address().isEmpty());
    // The install takes seconds; the other package is not there; the third
    // one's first transfer breaks off, and the server then asks for a pause
    // each time, until the retry was heard: a program whose main thread a
    // loaded machine holds up for longer than a pause misses that pause's
    // progress ticks (one a second), not every pause.
    QJsonObject faults {
        { IDE_PACKAGE, QJsonObject { { "slow_ms", 400 }, { "chunk", 64 } } },
        { LITE_PACKAGE, QJsonObject { { "status", 404 } } },
        { DATA_PACKAGE,
            QJsonObject { { "drop_after", 0 }, { "times", 1 }, { "then", QJsonObject { { "status", 503 }, { "retry_after", "5" } } } } },
    };
    const QString started = m_session.start({}, [&]() -> QString {
        m_session.program->environment().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        if (!m_session.publisher.setFaults(faults))
            return QStringLiteral("the publisher took no faults");
        if (arrival == Arrival::TurnedOnLater)
            return QString();
        if (arrival == Arrival::StartedLater) {
            m_session.desktop.run(QStringLiteral("xprop"),
                { QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("AT_SPI_BUS"), QStringLiteral("8s"), QStringLiteral("-set"),
                    QStringLiteral("AT_SPI_BUS"), QStringLiteral("unix:path=/tmp/ambrel-no-accessibility-bus,guid=0123456789abcdef") });
            return QString();
        }
        m_accessibility = std::make_unique<AccessibilityBus>(m_bus.address(), m_session.desktop.display());
        return m_accessibility->start(true);
    });
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();

    // The screen reader comes; it finds the program.
    if (arrival == Arrival::TurnedOnLater) {
        m_accessibility = std::make_unique<AccessibilityBus>(m_bus.address(), m_session.desktop.display());
        const QString busStarted = m_accessibility->start(false);
        ASSERT_TRUE(busStarted.isEmpty()) << busStarted.toStdString();
        const QString turned = m_accessibility->turnScreenReaderOn();
        ASSERT_TRUE(turned.isEmpty()) << turned.toStdString();
        ASSERT_TRUE(m_accessibility->screenReaderOn());
    } else if (arrival == Arrival::StartedLater) {
        EXPECT_TRUE(m_session.program->log().contains(QLatin1String("Removed the display's address of an accessibility bus")));
        m_accessibility = std::make_unique<AccessibilityBus>(m_bus.address(), m_session.desktop.display());
        const QString busStarted = m_accessibility->start(true);
        ASSERT_TRUE(busStarted.isEmpty()) << busStarted.toStdString();
    }
    const QString listening = listen();
    ASSERT_TRUE(listening.isEmpty()) << listening.toStdString();
    ASSERT_TRUE(acceptConsentByKeys()) << m_session.program->diagnostics().toStdString();

    // An install from start to finish, by the keyboard.
    ASSERT_TRUE(tabTo(QStringLiteral("Install Demo IDE"))) << m_reader->diagnostics().toStdString();
    const int installFrom = int(m_reader->events().size());
    m_session.press({ QStringLiteral("Return") });
    const QRegularExpression ideInstalled(QStringLiteral("^Demo IDE \\S+ installed$"));
    ASSERT_TRUE(m_reader->waitUntilSaid([&](const QString& text) { return ideInstalled.match(text).hasMatch(); }, 300000))
        << said() << "\n"
        << m_session.program->diagnostics().toStdString();
    EXPECT_TRUE(m_session.installed("demo-ide"));
    // The focus stayed on the row's control, as its name changed, and is on
    // the installed row's, never on anything said.
    EXPECT_TRUE(focusComesTo(QStringLiteral("Launch Demo IDE"))) << compact(m_reader->focused()).toStdString();
    for (const QString& move : focusSince(installFrom))
        EXPECT_TRUE(move.startsWith(QLatin1String("push button: ")) && move.endsWith(QLatin1String(" Demo IDE"))) << move.toStdString();

    // A failure, with its sentence.
    ASSERT_TRUE(tabTo(QStringLiteral("Install Demo Lite"))) << m_reader->diagnostics().toStdString();
    m_session.press({ QStringLiteral("Return") });
    const QString liteFailure = QStringLiteral("Demo Lite: The download server answered \"Not Found\". Try again later.");
    EXPECT_TRUE(m_reader->waitUntilSaid([&](const QString& text) { return text == liteFailure; }, 120000))
        << said() << "\n"
        << m_session.program->diagnostics().toStdString();
    EXPECT_TRUE(
        waitUntil([&] { return m_reader->focused().value(QStringLiteral("name")).toString().endsWith(QLatin1String("Demo Lite")); }, 30000))
        << compact(m_reader->focused()).toStdString();

    // A download that breaks off and is tried again, then ends.
    ASSERT_TRUE(tabTo(QStringLiteral("Install Demo Data"))) << m_reader->diagnostics().toStdString();
    m_session.press({ QStringLiteral("Return") });
    const QRegularExpression retrying(QStringLiteral("^Demo Data: .*Retrying, attempt \\d+ of \\d+\\.$"));
    EXPECT_TRUE(m_reader->waitUntilSaid([&](const QString& text) { return retrying.match(text).hasMatch(); }, 120000))
        << said() << "\n"
        << requestsFor(DATA_PACKAGE) << "\n"
        << logLinesWith(QStringLiteral("demo-data")) << "\n"
        << logLinesWith(QStringLiteral("Action:")) << "\n"
        << logLinesWith(QStringLiteral("Progress:")) << "\n"
        << m_reader->diagnostics().toStdString();
    faults.remove(DATA_PACKAGE);
    ASSERT_TRUE(m_session.publisher.setFaults(faults));
    const QRegularExpression dataInstalled(QStringLiteral("^Demo Data \\S+ installed$"));
    EXPECT_TRUE(m_reader->waitUntilSaid([&](const QString& text) { return dataInstalled.match(text).hasMatch(); }, 300000)) << said();

    EXPECT_TRUE(focusComesTo(QStringLiteral("Launch Demo Data"))) << compact(m_reader->focused()).toStdString();

    // A notice: a check for updates that reaches no feed, asked by its
    // shortcut, while the focus stays where it is.
    ASSERT_TRUE(m_session.publisher.setFaults(QJsonObject { { QStringLiteral("*"), QJsonObject { { QStringLiteral("status"), 503 } } } }));
    m_session.press({ QStringLiteral("ctrl+r") });
    const QString notice = QStringLiteral("Could not check for updates: the server answered 503 Service Unavailable");
    EXPECT_TRUE(m_reader->waitUntilSaid([&](const QString& text) { return text == notice; }, 120000)) << said();
    EXPECT_EQ(m_reader->focused().value(QStringLiteral("name")).toString(), QStringLiteral("Launch Demo Data"));

    // Each was said once, in words: the install's start (its first stage,
    // the first that was said of Demo IDE) and its end, the failure, the
    // retry, the other install's end and the notice.
    const QStringList spoken = m_reader->spoken();
    const auto first = [&](const QRegularExpression& pattern) {
        for (const QString& text : spoken)
            if (pattern.match(text).hasMatch())
                return text;
        return QString();
    };
    const QString ideStart = first(QRegularExpression(QStringLiteral("Demo IDE")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Demo IDE: [A-Z][a-z]+")).match(ideStart).hasMatch()) << said();
    for (const QString& text : { ideStart, first(ideInstalled), liteFailure, first(retrying), first(dataInstalled), notice })
        EXPECT_EQ(spoken.count(text), 1) << text.toStdString() << "\n" << said();
    for (const QJsonObject& event : m_reader->events())
        EXPECT_FALSE(isFocusGained(event) && sourceRole(event) == QLatin1String("notification")) << compact(event).toStdString();

    // The row's bar read its share of 100 as the download went on, one
    // event for each new share (until it has none to show, as the package
    // unpacks), and its name changed with the stage, and said so.
    QList<double> shares;
    bool renamed = false;
    for (const QJsonObject& event : m_reader->events()) {
        if (sourceRole(event) != QLatin1String("progress bar") || sourceName(event) != QStringLiteral("Demo IDE: Downloading…"))
            continue;
        if (eventType(event) == QLatin1String("object:property-change:accessible-name"))
            renamed = true;
        if (eventType(event) != QLatin1String("object:property-change:accessible-value"))
            continue;
        const QJsonArray range = event.value(QStringLiteral("value")).toArray();
        ASSERT_EQ(range.size(), 3) << compact(event).toStdString();
        if (range.at(2).toDouble() != 100.0)
            continue;
        EXPECT_EQ(range.at(0).toDouble(), 0.0);
        shares << range.at(1).toDouble();
    }
    EXPECT_TRUE(renamed) << "no new name of the bar was told";
    ASSERT_GE(shares.size(), 2) << m_reader->diagnostics().toStdString();
    for (int i = 1; i < shares.size(); ++i)
        EXPECT_GT(shares.at(i), shares.at(i - 1)) << "share " << i << " of " << shares.size();
    EXPECT_GE(shares.last(), 50.0);
}

INSTANTIATE_TEST_SUITE_P(
    ScreenReaders, ScreenReaderTest, ::testing::Values(Arrival::OnAtStart, Arrival::TurnedOnLater, Arrival::StartedLater), arrivalName);

// Every command of the page that hands something to the desktop (a folder,
// a file, the network settings, the sign-in address) says in words, to a
// screen reader too, when nothing opened it, and the log tells the same:
// with the desktop's openers ending with a failure, or with none on the
// search path. Each case runs the program once and reaches every command by
// keys, as a screen-reader user does.
namespace {

enum class Openers { Failing, Missing };

std::string openersName(const ::testing::TestParamInfo<Openers>& info) { return info.param == Openers::Failing ? "failing" : "missing"; }

class PageOpenersTest : public ScreenReaderUse, public ::testing::WithParamInterface<Openers> { };

// The network settings of this desktop come from this program.
const QString NETWORK_SETTINGS = QStringLiteral("gnome-control-center");

// Links every program of the system's search path into the folder, but the
// desktop's openers: the program finds all it uses (tar for an install) and
// no opener. False when a link could not be made.
bool linkSystemProgramsButOpeners(const QString& folder)
{
    const QStringList openers { QStringLiteral("xdg-open"), QStringLiteral("gnome-open"), QStringLiteral("nautilus"),
        QStringLiteral("google-chrome"), QStringLiteral("firefox"), QStringLiteral("mozilla"), NETWORK_SETTINGS,
        QStringLiteral("gnome-network-properties") };
    const QString path = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH"));
    for (const QString& system : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        for (const QFileInfo& program : QDir(system).entryInfoList(QDir::Files | QDir::Executable)) {
            const QString link = folder + QLatin1Char('/') + program.fileName();
            if (!openers.contains(program.fileName()) && !QFileInfo::exists(link) && !QFile::link(program.absoluteFilePath(), link))
                return false;
        }
    }
    return true;
}

} // namespace

TEST_P(PageOpenersTest, EachCommandSaysWhyNothingOpened)
{
    const bool failing = GetParam() == Openers::Failing;
    // Without one on the search path, the program looks for the network
    // settings in the system's programs: there must be none there.
    ASSERT_FALSE(QFileInfo::exists(QStringLiteral("/usr/bin/") + NETWORK_SETTINGS)) << "this machine has the desktop's network settings";
    QTemporaryDir bin;
    ASSERT_TRUE(linkSystemProgramsButOpeners(bin.path()));
    if (failing) {
        for (const QString& name : { QStringLiteral("xdg-open"), NETWORK_SETTINGS })
            ASSERT_TRUE(writeFile(bin.filePath(name), "#!/bin/sh\necho \"$0: no method available for opening '$1'\" >&2\nexit 3\n", true));
    }
    ASSERT_FALSE(m_bus.address().isEmpty());
    const QString started = m_session.start({}, [&]() -> QString {
        QProcessEnvironment& environment = m_session.program->environment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        environment.insert(QStringLiteral("PATH"), bin.path());
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        m_accessibility = std::make_unique<AccessibilityBus>(m_bus.address(), m_session.desktop.display());
        return m_accessibility->start(true);
    });
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const QString listening = listen();
    ASSERT_TRUE(listening.isEmpty()) << listening.toStdString();
    ASSERT_TRUE(acceptConsentByKeys()) << m_session.program->diagnostics().toStdString();
    ASSERT_TRUE(m_session.program->waitForLog(QStringLiteral("for Halvorn Account OAuth"), 60000))
        << m_session.program->diagnostics().toStdString();
    // The tool is installed from the page, with its whole entry of the feed
    // (its JVM options among it).
    ASSERT_TRUE(tabTo(QStringLiteral("Install Demo IDE"))) << m_reader->diagnostics().toStdString();
    m_session.press({ QStringLiteral("Return") });
    ASSERT_TRUE(focusComesTo(QStringLiteral("Launch Demo IDE"), 300000)) << said() << "\n"
                                                                         << m_session.program->diagnostics().toStdString();

    const QString press = QStringLiteral("Return");
    const QString rowMenu = QStringLiteral("More actions for Demo IDE");
    const QString installed = QStringLiteral("~/.local/share/Halvorn/Ambrel/apps/demo-ide/");
    struct Command {
        const char* name;
        // Brings the keyboard focus to the command; false when a control on the way was not found.
        std::function<bool()> run;
        // What is said, from its start, and what the log tells.
        QString said;
        QString logged;
    };
    const Command commands[] = {
        { "Show in File Manager",
            [&] {
                if (!tabTo(rowMenu))
                    return false;
                m_session.press({ press });
                return tabTo(QStringLiteral("Show in File Manager"), QStringLiteral("Down"));
            },
            QStringLiteral("No program to open folders was found. Open this folder in a file manager yourself: ") + installed,
            QStringLiteral("No program opened ") + m_session.typeFolder("demo-ide") },
        { "Edit JVM options",
            [&] {
                if (!tabTo(rowMenu))
                    return false;
                m_session.press({ press });
                if (!tabTo(QStringLiteral("Settings"), QStringLiteral("Down")))
                    return false;
                m_session.press({ press });
                return tabTo(QStringLiteral("Edit JVM options"));
            },
            QStringLiteral("No program to open files was found. Open this file in an editor yourself: ") + installed,
            QStringLiteral("No program opened file://") + m_session.typeFolder("demo-ide") },
        { "System proxy settings…",
            [&] {
                m_session.press({ QStringLiteral("ctrl+comma") });
                return tabTo(QStringLiteral("System proxy settings…"));
            },
            (failing ? NETWORK_SETTINGS + QStringLiteral(" did not open the network settings. ")
                     : QStringLiteral("No program to change the proxy was found. "))
                + QStringLiteral("Change the proxy in the desktop's own network settings."),
            QStringLiteral("Failed to open the proxy settings") },
        { "Sign in…", [&] { return tabTo(QStringLiteral("Sign in…")); },
            QStringLiteral("No program to open web addresses was found. Copy this address into a web browser: ") + m_session.server(),
            QStringLiteral("No program opened ") + m_session.server() },
    };
    for (const Command& command : commands) {
        SCOPED_TRACE(command.name);
        ASSERT_TRUE(command.run()) << m_reader->diagnostics().toStdString();
        m_session.press({ press });
        EXPECT_TRUE(m_reader->waitUntilSaid([&](const QString& text) { return text.startsWith(command.said); }, 60000))
            << command.said.toStdString() << "\nsaid:\n"
            << said() << "\n"
            << m_session.program->log().right(3000).toStdString();
        EXPECT_TRUE(m_session.program->waitForLog(command.logged)) << m_session.program->log().right(3000).toStdString();
    }
    // Each was said once.
    const QStringList spoken = m_reader->spoken();
    for (const Command& command : commands)
        EXPECT_EQ(std::count_if(spoken.begin(), spoken.end(), [&](const QString& text) { return text.startsWith(command.said); }), 1)
            << command.name << "\n"
            << said();
    // The sign-in address is given whole on the page, to be copied; the log
    // keeps it without its query, which carries the sign-in's state.
    const QRegularExpression state(QStringLiteral("[?&]state=([^&]+)"));
    const QRegularExpressionMatch given = state.match(spoken.isEmpty() ? QString() : spoken.last());
    ASSERT_TRUE(given.hasMatch()) << said();
    EXPECT_FALSE(m_session.program->log().contains(given.captured(1)));
}

INSTANTIATE_TEST_SUITE_P(PageOpeners, PageOpenersTest, ::testing::Values(Openers::Failing, Openers::Missing), openersName);
