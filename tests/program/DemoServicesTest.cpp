#include "PageImages.h"
#include "ScreenSession.h"
#include "SingleInstance.h"

#include "foundation/PublisherServices.h"
#include "support/AnotherUser.h"
#include "support/PrivateSessionBus.h"
#include "support/SquattedKeys.h"
#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

// The demo set-up of scripts/run.sh: the local publisher that
// scripts/local-publisher.sh starts gets every service of the program, so
// that the real program looks up no built-in publisher host and its Sign in
// works end to end, through a browser that follows the sign-in page to the
// program's own address. Without a browser, Sign in says so on the page.

namespace {

const QColor DANGER(0xc7, 0x36, 0x36);

// The publisher as scripts/run.sh starts it: the script sourced by a shell
// that stays until this object goes, and the variables it exported.
class ScriptPublisher {
public:
    ScriptPublisher()
    {
        // The script reads the build's development key below the folder it is given.
        QFile::link(QStringLiteral(AMBREL_BINARY_DIR "/feed-keys"), m_build.filePath(QStringLiteral("feed-keys")));
        m_shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_shell.start(QStringLiteral("bash"),
            { QStringLiteral("-c"),
                QStringLiteral("source \"$1\"; start_local_publisher \"$2\" || exit 1;"
                               " for name in \"${LOCAL_PUBLISHER_SERVICES[@]}\"; do echo \"$name=${!name}\"; done;"
                               " echo READY; read -r _; stop_local_publisher"),
                QStringLiteral("bash"), QStringLiteral(AMBREL_SOURCE_DIR "/scripts/local-publisher.sh"), m_build.path() });
        QByteArray output;
        waitUntil(
            [&] {
                output += m_shell.readAllStandardOutput();
                return output.contains("READY\n") || m_shell.state() == QProcess::NotRunning;
            },
            120000);
        for (const QByteArray& line : output.split('\n')) {
            const int equals = line.indexOf('=');
            if (equals > 0)
                m_variables.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
        }
    }
    ~ScriptPublisher()
    {
        m_shell.write("\n");
        m_shell.closeWriteChannel();
        if (!m_shell.waitForFinished(20000))
            m_shell.kill();
        m_shell.waitForFinished(5000);
    }
    ScriptPublisher(const ScriptPublisher&) = delete;
    ScriptPublisher& operator=(const ScriptPublisher&) = delete;

    QMap<QString, QString> variables() const { return m_variables; }
    QString requestLog() const
    {
        QFile log(m_build.filePath(QStringLiteral("publisher-requests.log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

private:
    QTemporaryDir m_build;
    QProcess m_shell;
    QMap<QString, QString> m_variables;
};

// A program named xdg-open first on the program's search path, made of body.
void placeOpener(const QString& bin, const QByteArray& body)
{
    QFile opener(bin + QStringLiteral("/xdg-open"));
    opener.remove();
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write(body);
    opener.close();
    opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A browser that asks the sign-in page for its answer, as a browser does
// (blanks in the address encoded), and hands the address it is sent on to
// (the program's own) to a second start of the program, as the desktop does.
QByteArray browserFollowingSignIn()
{
    return QByteArrayLiteral("#!/usr/bin/env python3\n"
                             "import subprocess, sys, urllib.error, urllib.request\n"
                             "class Stay(urllib.request.HTTPRedirectHandler):\n"
                             "    def redirect_request(self, *args, **kwargs):\n"
                             "        return None\n"
                             "try:\n"
                             "    urllib.request.build_opener(Stay).open(sys.argv[1].replace(' ', '%20'))\n"
                             "except urllib.error.HTTPError as answer:\n"
                             "    subprocess.run(['" AMBREL_PROGRAM "', answer.headers['Location']])\n");
}

QString activeAccount(const ScreenSession& session)
{
    QFile file(session.settingsPath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QJsonDocument::fromJson(file.readAll())
        .object()
        .value(QStringLiteral("halvorn_account"))
        .toObject()
        .value(QStringLiteral("active"))
        .toString();
}

} // namespace

TEST(DemoServices, EveryServiceGoesToTheLocalPublisherAndSignInWorksEndToEnd)
{
    // A signed-in account goes to the desktop keyring: the test runs again
    // on a bus of its own with one, unlocked by a throw-away password.
    if (!PrivateSessionBus::isChild("AMBREL_DEMO_KEYRING_CHILD")) {
        const PrivateSessionBus::Outcome outcome = PrivateSessionBus::runTest(
            QStringLiteral("DemoServices.EveryServiceGoesToTheLocalPublisherAndSignInWorksEndToEnd"), "AMBREL_DEMO_KEYRING_CHILD",
            QStringLiteral("printf '%s' \"throw-away-$$\" | gnome-keyring-daemon --unlock --components=secrets > /dev/null"), 900000);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.output.toStdString();
        EXPECT_TRUE(outcome.output.contains("[  PASSED  ] 1 test")) << outcome.output.right(20000).toStdString();
        return;
    }
    ScriptPublisher publisher;
    const QMap<QString, QString> variables = publisher.variables();
    ASSERT_FALSE(variables.isEmpty()) << "the script started no publisher";
    const QString server = variables.value(QString::fromLatin1(PublisherServices::DOWNLOAD_SERVER_VARIABLE));
    ASSERT_TRUE(server.startsWith(QLatin1String("http://127.0.0.1:"))) << server.toStdString();
    // Every service address the program reads from its environment.
    for (const char* name : { PublisherServices::DOWNLOAD_SERVER_VARIABLE, PublisherServices::INTERNAL_FEED_SERVER_VARIABLE,
             PublisherServices::SUPPORT_SERVER_VARIABLE, PublisherServices::ACCOUNT_SERVER_VARIABLE,
             PublisherServices::ACCOUNT_CONFIG_SERVER_VARIABLE, PublisherServices::OAUTH_FALLBACK_SERVER_VARIABLE,
             PublisherServices::STATISTICS_CONFIG_SERVER_VARIABLE })
        EXPECT_EQ(variables.value(QString::fromLatin1(name)), server) << name;

    ScreenSession session;
    QTemporaryDir bin;
    // Another user has taken every System V key that the single-instance
    // channel's key file once gave (ftok of its name): the browser's return
    // must still reach this program through a second start.
    std::unique_ptr<SquattedKeys> squatted;
    const QString started = session.start({}, [&] {
        for (auto it = variables.begin(); it != variables.end(); ++it)
            session.program->environment().insert(it.key(), it.value());
        session.program->environment().insert(
            QStringLiteral("PATH"), bin.path() + QLatin1Char(':') + session.program->environment().value(QStringLiteral("PATH")));
        if (!AnotherUser::canPlay())
            return QString();
        const QString runtime = session.home.filePath(QStringLiteral(".runtime"));
        QFile keyFile(runtime + QStringLiteral("/ambrel-ipc-") + uniqueApplicationKey(session.home.path()));
        if (!keyFile.open(QIODevice::WriteOnly))
            return QStringLiteral("no key file");
        keyFile.close();
        // The other user can reach its name, not change anything there.
        for (const QString& folder : { session.home.path(), runtime })
            QFile::setPermissions(folder, QFile::permissions(folder) | QFileDevice::ExeOther);
        squatted = std::make_unique<SquattedKeys>(QFile::encodeName(keyFile.fileName()), 10240);
        return squatted->made() ? QString() : QStringLiteral("the keys were not squatted");
    });
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const QImage list = session.acceptConsent();
    ASSERT_GE(toolsShown(list).size(), 5) << "no consent prompt or no tool list";
    ASSERT_TRUE(session.program->waitForLog(QStringLiteral("Using \"%1\" for Halvorn Account OAuth").arg(server), 60000))
        << session.program->diagnostics().toStdString();
    EXPECT_TRUE(publisher.requestLog().contains(QLatin1String("/config/HalvornAccount.xml")));

    // The settings' Sign in, the one accent button once scrolled into view.
    session.click(settingsButton(list));
    const auto signInShown = [&](const QImage& image) { return toolsShown(image).isEmpty() && accentButton(image).x() >= 0; };
    session.settled([](const QImage& image) { return toolsShown(image).isEmpty(); });
    session.scroll(40, QStringLiteral("5"));
    const QImage settings = session.settled(signInShown);
    const QPoint signIn = accentButton(settings);
    ASSERT_GE(signIn.x(), 0) << "no Sign in button";

    // No browser: the desktop's opener looks through the browsers it knows
    // for a few seconds, then ends with a failure, and the account area,
    // under the button, says so, with the address to copy.
    placeOpener(bin.path(), "#!/bin/sh\nsleep 3\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    session.click(signIn);
    const auto told = [&](const QImage& image) { return pixelsOf(image, QRect(0, signIn.y() + 16, image.width(), 90), DANGER) > 40; };
    const QImage shown = session.settled(told, 60000);
    EXPECT_TRUE(told(shown)) << "no word on the page: " << shown.save(QStringLiteral("demo-no-browser.png"));
    EXPECT_TRUE(activeAccount(session).isEmpty());
    EXPECT_TRUE(session.program->waitForLog(
        QStringLiteral("No program to open web addresses was found. Copy this address into a web browser: ") + server, 30000))
        << session.program->log().right(3000).toStdString();

    // With a browser, the sign-in goes round through the publisher's OAuth2
    // server and back to the program.
    placeOpener(bin.path(), browserFollowingSignIn());
    session.click(accentButton(session.settled(signInShown)));
    EXPECT_TRUE(waitUntil([&] { return !activeAccount(session).isEmpty(); }, 180000))
        << session.program->diagnostics().toStdString() << publisher.requestLog().right(3000).toStdString();
    EXPECT_TRUE(publisher.requestLog().contains(QLatin1String("/oauth2/token")));
    if (squatted) {
        EXPECT_TRUE(squatted->untouched());
    }

    // Nothing asked for a built-in host on the way.
    EXPECT_FALSE(session.program->log().contains(QLatin1String("halvorn.example"))) << session.program->log().toStdString();
}

// The program as scripts/run.sh runs it, where it was built, met by a new
// user: once the agreement is accepted, a halvorn:// link handed to the
// desktop's opener reaches the running program through the applications'
// entry the program wrote for itself, and opens the demo tool its host names.
TEST(DemoServices, AHalvornLinkFromTheDesktopsOpenerReachesTheRunningProgramAndOpensItsTool)
{
    ScreenSession session;
    QTemporaryDir marks;
    const QString marker = marks.filePath(QStringLiteral("started.txt"));
    const QString started = session.start({}, [&] {
        session.program->environment().insert(QStringLiteral("AMBREL_DEMO_MARKER"), marker);
        return session.installBeforeStart("demo-ide", QStringLiteral("261.2300.15"));
    });
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    ASSERT_GE(toolsShown(session.acceptConsent()).size(), 5) << "no consent prompt or no tool list";
    // The entry, its icon and the scheme come with the consent.
    ASSERT_TRUE(session.program->waitForLog(QStringLiteral("Adding halvorn:// protocol handler"), 60000))
        << session.program->diagnostics().toStdString();
    const QString entry = session.home.filePath(QStringLiteral(".local/share/applications/halvorn-ambrel.desktop"));
    EXPECT_TRUE(readFile(entry).contains("Exec=" AMBREL_PROGRAM " %u")) << readFile(entry).toStdString();
    const QString mimeApps = session.home.filePath(QStringLiteral(".config/mimeapps.list"));
    ASSERT_TRUE(waitUntil([&] { return readFile(mimeApps).contains("x-scheme-handler/halvorn=halvorn-ambrel.desktop"); }, 60000))
        << readFile(mimeApps).toStdString();

    const QString link = QStringLiteral("halvorn://demo-ide/open?file=x");
    QProcess opener;
    opener.setProcessEnvironment(session.program->environment());
    opener.setProcessChannelMode(QProcess::MergedChannels);
    opener.start(QStringLiteral("xdg-open"), { link });
    ASSERT_TRUE(opener.waitForFinished(120000));
    EXPECT_EQ(opener.exitCode(), 0) << opener.readAll().toStdString();
    EXPECT_TRUE(waitUntil([&] { return readFile(marker).startsWith("demo-ide 261.2300.15"); }, 120000))
        << session.program->log().right(4000).toStdString();
    QString given;
    EXPECT_TRUE(waitUntil(
        [&] {
            QDirIterator captures(QFileInfo(session.program->logPath()).path(), { QStringLiteral("*-stdout.txt") }, QDir::Files);
            while (captures.hasNext())
                given += QString::fromUtf8(readFile(captures.next()));
            return given.contains(QStringLiteral("argument: ") + link);
        },
        30000))
        << given.toStdString();
}
