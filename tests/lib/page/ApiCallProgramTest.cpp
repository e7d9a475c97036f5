/*
 * Runs the api-call program as a separate process and judges it by its printed JSON lines, its log
 * and the files it leaves. ApiCallRun does the whole run in its constructor, so a test prepares
 * the home folder and settings first and then reads replies and events from the finished object.
 * The tests cover configuration and unknown methods, a change of the install location while a
 * process is running there, and which links and folders reach the desktop's opener.
 */
#include "support/HungProcess.h"
#include "support/JsonLines.h"
#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

// One run of the api-call program in a private home, with its printed lines
// and its log.
class ApiCallRun {
public:
    ApiCallRun(const QString& home, const QStringList& requests, const QMap<QString, QString>& environment = {})
    {
        QProcessEnvironment processEnvironment = QProcessEnvironment::systemEnvironment();
        processEnvironment.insert("HOME", home);
        // Applied after HOME and the inherited environment, so the caller's entries win over both.
        for (auto it = environment.begin(); it != environment.end(); ++it)
            processEnvironment.insert(it.key(), it.value());
        QProcess program;
        program.setProcessEnvironment(processEnvironment);
        program.start(AMBREL_API_CALL, QStringList { QDir(home).filePath(".settings.json") } + requests);
        // Blocks for up to a minute. On a timeout the log begins with a description of the hung
        // process, and the error output is appended to it below.
        finished = program.waitForFinished(60000);
        if (!finished)
            log = describeHungProcess(program);
        exitCode = program.exitCode();
        lines = jsonLines(program.readAllStandardOutput());
        log += QString::fromUtf8(program.readAllStandardError());
    }

    // The answer or failure printed for the n-th request of the method.
    QJsonObject reply(const QString& method, int n = 0) const
    {
        for (const QJsonObject& line : lines) {
            // The countdown stands last in the condition, so only replies of this method use it
            // up: with n = 1 the first match is passed over and the second returned.
            if (line.value("method") == method && (line.contains("answer") || line.contains("failure")) && n-- == 0)
                return line;
        }
        // An empty object makes later value() calls yield empty values, so a missing reply fails
        // the comparison with expected text instead of crashing.
        return {};
    }

    QList<QJsonObject> events(const QString& name) const
    {
        QList<QJsonObject> result;
        for (const QJsonObject& line : lines) {
            if (line.value("event") == name)
                result.append(line.value("args").toObject());
        }
        return result;
    }

    bool finished = false;
    int exitCode = -1;
    QList<QJsonObject> lines;
    QString log;
};

// The answer is JSON text held in a string of the printed line, so it needs a second parse; text
// that is not an object gives an empty one.
QJsonObject answerObject(const QJsonObject& reply) { return QJsonDocument::fromJson(reply.value("answer").toString().toUtf8()).object(); }

} // namespace

TEST(ApiCallProgramTest, ConfigSettingsAndUnknownMethods)
{
    for (const char* session : { "wayland", "x11" }) {
        QTemporaryDir home;
        writeFile(home.filePath(".settings.json"), "{}");
        // Each argument may be one request or an array of them, so these two arguments carry four
        // requests. The last has no method and is looked up below under an empty name.
        const ApiCallRun run(home.path(), { R"({"method": "config"})", R"([{"method": "getSettings"}, {"method": "UpdateFeed"}, {}])" },
            { { "XDG_SESSION_TYPE", session } });
        ASSERT_TRUE(run.finished) << qPrintable(run.log);
        EXPECT_EQ(run.exitCode, 0) << qPrintable(run.log);

        const QJsonObject config = answerObject(run.reply("config"));
        // QJsonObject returns its keys sorted, so this compares the exact set, and a key added to
        // the answer fails here.
        EXPECT_EQ(config.keys(),
            QStringList({ "custom_name_max_length", "file_manager", "global_hotkey_available", "human_readable_os", "os",
                "shell_link_name_max_length" }));
        EXPECT_EQ(config.value("os").toString(), "linux");
        EXPECT_TRUE(config.value("human_readable_os").toString().startsWith("OS kernel linux "));
        EXPECT_EQ(config.value("custom_name_max_length").toInt(), 90);
        EXPECT_EQ(config.value("shell_link_name_max_length").toInt(), 140);
        EXPECT_EQ(config.value("global_hotkey_available").toBool(), QByteArray(session) != "wayland") << session;

        const QString settings = run.reply("getSettings").value("answer").toString();
        // The answer must be indented text, not just valid JSON, so its opening characters are
        // checked before it is parsed.
        EXPECT_TRUE(settings.startsWith("{\n    ")) << qPrintable(settings);
        EXPECT_TRUE(QJsonDocument::fromJson(settings.toUtf8()).object().contains("defaults"));
        EXPECT_EQ(run.reply("UpdateFeed").value("failure").toString(), "API method 'UpdateFeed' not found");
        EXPECT_EQ(run.reply("").value("failure").toString(), "API method '' not found");
    }
}

TEST(ApiCallProgramTest, InstallLocationChangeWaitsForRunningTools)
{
    QTemporaryDir home;
    const QString install = home.filePath("tools");
    const QString channel = install + "/apps/T/ch-0";
    // A channel holds a build: the start removes one without.
    writeFile(channel + "/1.0/.feed",
        QJsonDocument(
            QJsonObject { { "id", "T" }, { "version", "1.0" }, { "build", "1.0" }, { "package", QJsonObject { { "type", "tar.gz" } } } })
            .toJson());
    const QString settingsFile = home.filePath(".settings.json");
    writeFile(settingsFile, QJsonDocument(QJsonObject { { "install_location", install } }).toJson());
    // A first start brings the file into the program's own form.
    const ApiCallRun empty(home.path(), {});
    ASSERT_TRUE(empty.finished) << qPrintable(empty.log);
    // Taken after that first start, so the byte-for-byte comparison below reveals a change made by
    // the request and not the reformatting.
    const QByteArray before = readFile(settingsFile);
    ASSERT_TRUE(before.contains(install.toUtf8()));
    const QString location = home.filePath("moved");
    const QString request
        = QString::fromUtf8(QJsonDocument(QJsonObject { { "method", "saveInstallLocation" }, { "location", location } }).toJson());

    QProcess tool;
    // The sleep program itself lies elsewhere; its working folder inside the channel is what ties
    // it to the install location.
    tool.setWorkingDirectory(channel);
    tool.start("sleep", { "60" });
    ASSERT_TRUE(tool.waitForStarted());
    // The constructor returns only when the program has ended or timed out, so the process is
    // alive from the start of the run. It is killed right after, before the second run needs it
    // gone.
    const ApiCallRun blocked(home.path(), { request });
    tool.kill();
    tool.waitForFinished();
    // The request still gets an answer, an empty one; that the change was held back shows in the
    // event and in the untouched settings file.
    EXPECT_EQ(blocked.reply("saveInstallLocation").value("answer"), "");
    const QList<QJsonObject> expected { QJsonObject { { "location", location } } };
    EXPECT_EQ(blocked.events("askCloseRunning"), expected);
    EXPECT_EQ(readFile(settingsFile), before);

    // The same request as before, so the only difference is that the process no longer runs.
    const ApiCallRun moved(home.path(), { request });
    EXPECT_TRUE(moved.events("askCloseRunning").isEmpty());
    EXPECT_EQ(QJsonDocument::fromJson(readFile(settingsFile)).object().value("install_location").toString(), location);
    // Stops the test unless there is exactly one event, which also guards the index on the next
    // line.
    ASSERT_EQ(moved.events("settingsChanged").size(), 1);
    EXPECT_EQ(moved.events("settingsChanged")[0].value("install_location").toString(), location);
}

// Only web and mail links and existing folders reach the desktop's opener.
TEST(ApiCallProgramTest, OpenerGetsOnlyWebLinksAndFolders)
{
    QTemporaryDir home;
    QTemporaryDir bin;
    writeFile(home.filePath(".settings.json"), "{}");
    ASSERT_TRUE(QDir(home.path()).mkpath("Projects/app"));
    writeFile(home.filePath("notes.txt"), "x");
    const QString record = bin.filePath("record.txt");
    const QString opener = bin.filePath("xdg-open");
    // Stands in for the desktop's opener and appends its arguments as one line per call, so the
    // record shows what was passed on.
    writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + record.toUtf8() + "'\n");
    QFile::setPermissions(opener, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const auto request = [](const char* method, const char* member, const QString& value) {
        return QString::fromUtf8(QJsonDocument(QJsonObject { { "method", method }, { member, value } }).toJson());
    };
    // These cover a file link, a plain path to an existing file, a script link and text that a
    // command could take for an option.
    const QStringList refusedLinks { "file:///etc/passwd", home.filePath("notes.txt"), "javascript:x", "-x" };
    QStringList requests;
    for (const QString& link : refusedLinks)
        requests << request("openLink", "link", link);
    // "$HOME" is passed on as written and has to be expanded by the program. One path does not
    // exist and the other is a file, so both are refused.
    requests << request("showDirectory", "path", "$HOME/missing") << request("showDirectory", "path", "$HOME/notes.txt");
    requests << request("openLink", "link", "https://example.org/a?b=c") << request("openLink", "link", "mailto:dev@example.org")
             << request("showDirectory", "path", "$HOME/Projects/app") << R"({"method": "sendFeedback"})";

    // The folder with the recording script comes first on PATH, so it is found before an installed
    // xdg-open, while sh and other tools remain available.
    const ApiCallRun run(home.path(), requests,
        { { "PATH", bin.path() + ":" + qEnvironmentVariable("PATH") }, { "AMBREL_SUPPORT_SERVER", "https://support.test" } });
    ASSERT_TRUE(run.finished) << qPrintable(run.log);
    // Without a file manager on PATH, the desktop's opener shows the folder
    // inside the one that holds it.
    const QStringList expected { "https://example.org/a?b=c", "mailto:dev@example.org", home.filePath("Projects"),
        "https://support.test/ambrel-app-support" };
    // Reads the record afresh on each call and sorts it, since separately started openers may
    // write their lines in another order than the requests.
    const auto opened = [&] {
        QStringList lines = QString::fromUtf8(readFile(record)).split('\n', Qt::SkipEmptyParts);
        lines.sort();
        return lines;
    };
    QStringList sortedExpected = expected;
    sortedExpected.sort();
    // An opener may still be writing after the program has ended, hence the wait. Comparing the
    // full list also shows that no refused link had reached the opener by then.
    EXPECT_TRUE(waitUntil([&] { return opened() == sortedExpected; })) << qPrintable(opened().join('\n'));
    EXPECT_EQ(run.log.count("Not opening the link"), refusedLinks.size()) << qPrintable(run.log);
    EXPECT_EQ(run.log.count("Not showing"), 2) << qPrintable(run.log);
    // The query of an opened link must stay out of the log, as it may carry private data.
    EXPECT_FALSE(run.log.contains("b=c")) << qPrintable(run.log);
}
