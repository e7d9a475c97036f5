/*
 * Sends JSON requests to the page API and checks the answer, the calls that reached the recording
 * collaborators and what was stored in the settings file. apiCall either returns its Result
 * directly or hands it to a callback; the second form is the one that demands the user's consent,
 * so most tests use the first. Tests that open folders or links put shell scripts on PATH that
 * write down their arguments, which shows what the desktop would have been given. Each test makes
 * its own fixture, and effects of workers or started programs are polled for with waitUntil where
 * they may come after the answer.
 */
#include "PageApiFixture.h"

#include "foundation/JsonEditor.h"
#include "foundation/PublisherServices.h"

#include "support/MessageRecorder.h"
#include "support/ScopedEnvironment.h"
#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <functional>
#include <optional>

namespace {

// Text that is not a JSON object gives an empty one without complaint, so a typing error in a
// request surfaces as "API method '' not found".
QJsonObject parse(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

// A search path holding only an "xdg-open" that appends its arguments to a file.
class RecordingOpener {
public:
    RecordingOpener()
    {
        const QString path = m_bin.filePath(QStringLiteral("xdg-open"));
        QFile script(path);
        script.open(QIODevice::WriteOnly);
        // Each start appends one line with the arguments joined by spaces. The interpreter is
        // named by its full path and echo is built into the shell, so the script works although
        // PATH holds nothing but this folder.
        script.write("#!/bin/sh\necho \"$*\" >> '" + record().toUtf8() + "'\n");
        // Writes out the buffered text; a script started before that would be incomplete.
        script.close();
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // PATH is replaced and not extended, so an opener installed on the machine that runs the
        // test is not found.
        m_environment.set("PATH", m_bin.path().toUtf8());
    }

    QString record() const { return m_bin.filePath(QStringLiteral("record.txt")); }
    // One entry for each start, in the order in which the scripts wrote. Skipping empty parts
    // drops the one after the final newline, so the size of the list is the number of starts.
    QStringList opened() const { return readTextFile(record()).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

private:
    // Declared before m_environment, so the folder exists before PATH is pointed at it and is
    // removed only after m_environment is gone.
    QTemporaryDir m_bin;
    ScopedEnvironment m_environment;
};

// These two collaborators are not doubles, so their signals are logged instead, in the same
// "name(arguments)" form. The connections have no receiver object, so a lambda runs in whichever
// thread emits the signal, which the log's mutex allows for. The pointer to the log stays valid
// because the log is declared before both senders in the fixture and is destroyed after them.
void recordConnectorAndProgress(PageApiFixture& fixture)
{
    CallLog* log = &fixture.log;
    QObject::connect(fixture.connector.get(), &UIApiConnector::hideWindow, [log] { log->add("hideWindow()"); });
    QObject::connect(fixture.connector.get(), &UIApiConnector::quit, [log] { log->add("quit()"); });
    QObject::connect(
        fixture.connector.get(), &UIApiConnector::announce, [log](const QString& text) { log->add("announce(" + text + ")"); });
    QObject::connect(fixture.progress.get(), &ProgressManager::cancelProgressEvent,
        [log](const QString& id) { log->add("cancelProgress(" + id + ")"); });
}

} // namespace

// Every method reaches its operation with the members read as the request
// gives them, or as "", false, {} and [] when they are missing or of
// another type, and answers "", JSON text or plain text.
TEST(SelfApiDispatchTest, EveryMethodReachesItsOperationWithDefaultsForMissingMembers)
{
    PageApiFixture fixture;
    RecordingOpener opener;
    recordConnectorAndProgress(fixture);
    const QString folder = fixture.folder.path();
    const QString statuses = jsonStringify({ { "local", QJsonArray { "x" } } });
    const QString selfUpdateStatus = jsonStringify({ { "updateRunning", true } });
    // Taken before any request runs. The getSettings case stands first in the table, ahead of
    // requests that could change the settings.
    const QString settingsJson = jsonStringify(fixture.settings->getSettingsJson());

    // An empty list of calls means that no collaborator may be logged, not that nothing happens:
    // such a request may still read the settings or start the desktop's opener.
    struct Case {
        QJsonObject request;
        QStringList calls;
        QString answer;
    };
    // The odd requests show how members of the wrong type are read: "accepted": "yes" becomes
    // accept(false), "item": "x" becomes {}, and a telvexEvent with the number 3 as its group and
    // no event gives two empty strings, hence the two spaces in "event(  {})". Three requests
    // reach the opener (showDirectory, sendFeedback and openLink), which the end of the test
    // counts; a further one added here changes that number.
    const Case cases[] = {
        { parse(R"({"method": "getSettings"})"), {}, settingsJson },
        { parse(R"({"method": "showLogFile"})"), { "openLogFile()" }, "" },
        // A folder goes to the desktop's opener itself (RecordingOpener).
        { { { "method", "showDirectory" }, { "path", folder } }, {}, "" },
        { parse(R"({"method": "getFileManagerName"})"), { "getFileManagerName()" }, "Recording Files" },
        { parse(R"({"method": "sendFeedback"})"), {}, "" },
        { parse(R"({"method": "getApplicationStatuses"})"), { "getApplicationStatuses()" }, statuses },
        { parse(R"({"method": "getSelfUpdateStatus"})"), { "getStatus()" }, selfUpdateStatus },
        { parse(R"({"method": "hideWindow"})"), { "hideWindow()" }, "" },
        { parse(R"({"method": "announce", "text": "Demo IDE: Downloading"})"), { "announce(Demo IDE: Downloading)" }, "" },
        { parse(R"({"method": "announce"})"), { "announce()" }, "" },
        { parse(R"({"method": "quitApplication"})"), { "quit()" }, "" },
        { parse(R"({"method": "openSystemProxySettings"})"), { "openSystemProxySettings()" }, "" },
        { parse(R"({"method": "updateAllInstalledApplications"})"), { "updateAllInstalledApplications()" }, "" },
        { parse(R"({"method": "openLink", "link": "https://example.org/docs"})"), {}, "" },
        { parse(R"({"method": "updateFeed"})"), { "scheduleApplicationsListRefresh(6)" }, "" },
        { parse(R"({"method": "updateSelf"})"), { "update(false)" }, "" },
        { parse(R"({"method": "purgeOldVersions"})"), { "purgeOldVersions(false)" }, "" },
        { parse(R"({"method": "getOldVersions"})"), { "getOldVersions()" }, R"(["Demo IDE 2025.3 build 253.4100.12"])" },
        // Without desktop services the log is opened through the OS integration.
        { parse(R"({"method": "openEventLog"})"), { "forcedDumpHVAnalytics(false)", "openPath(" + fixture.eventLogPath() + ")" }, "" },
        { parse(R"({"method": "forceSubmitStatistics"})"), { "forcedDumpHVAnalytics(true)" }, "" },
        { parse(R"({"method": "telvexEvent", "group": "g", "event": "e", "data": {"k": 1}})"), { R"(event(g e {"k":1}))" }, "" },
        { parse(R"({"method": "telvexEvent", "group": 3, "data": []})"), { "event(  {})" }, "" },
        // A test program has no clipboard: the text is empty.
        { parse(R"({"method": "readClipboard"})"), {}, "" },
        { parse(R"({"method": "hvPrivacyPolicyAccepted", "accepted": true})"), { "accept(true)" }, "" },
        { parse(R"({"method": "hvPrivacyPolicyAccepted", "accepted": "yes"})"), { "accept(false)" }, "" },
        { parse(R"({"method": "hvAccountLogin"})"), { "login()" }, "" },
        { parse(R"({"method": "hvAccountLogout"})"), { "logout()" }, "" },
        { parse(R"({"method": "stopAction", "id": "p1"})"), { "cancelProgress(p1)" }, "" },
        { parse(R"({"method": "saveSettings", "settings": 1})"), {}, "" },
        { parse(R"({"method": "projects:refresh"})"), { "forcedUpdatePrjects()" }, "" },
        { parse(R"({"method": "projects:open", "project": {"full_path": "/p"}, "item": {"feed_item": {}}})"),
            { R"(openProject({"full_path":"/p"} {"feed_item":{}}))" }, "" },
        { parse(R"({"method": "projects:open"})"), { "openProject({} {})" }, "" },
        { parse(R"({"method": "projects:markHidden"})"), {}, "" },
        { parse(R"({"method": "projects:markFavorite"})"), {}, "" },
        { parse(R"({"method": "projects:setDefaultOpenItem"})"), {}, "" },
        { parse(R"({"method": "projects:removeDefaultOpenItem"})"), {}, "" },
        // Installs answer "" like every action: the tool's row shows their
        // progress (the double's install has one, "active-progress-7").
        { parse(R"({"method": "installApplication"})"), { "installApplication({} {})" }, "" },
        { parse(R"({"method": "installApplication", "tool": {"key": "new-T"}, "item": "x"})"),
            { R"(installApplication({"key":"new-T"} {}))" }, "" },
        { parse(R"({"method": "uninstallApplication", "tool": {"key": "local-T-ch-0"}})"),
            { R"(uninstallApplication({"key":"local-T-ch-0"}))" }, "" },
        { parse(R"({"method": "acceptLAAndInstallApplication", "tool": {"t": 1}, "item": {"i": 2}})"),
            { R"(installApplication({"t":1} {"i":2}))" }, "" },
        { parse(R"({"method": "activateApplication", "tool": [], "item": {"i": 2}})"), { R"(activateApplication({} {"i":2}))" }, "" },
        { parse(R"({"method": "updateApplication"})"), { "updateApplication({})" }, "" },
        { parse(R"({"method": "rollbackApplication"})"), { "rollbackApplication({})" }, "" },
        { parse(R"({"method": "downgradeApplication"})"), { "downgradeApplication({})" }, "" },
        { parse(R"({"method": "renameApplication", "tool": {"t": 1}, "name": "Mine"})"), { R"(renameApplication({"t":1} "Mine"))" }, "" },
        { parse(R"({"method": "renameApplication", "name": 5})"), { R"(renameApplication({} ""))" }, "" },
        { parse(R"({"method": "skipUpdate", "tool": {"t": 1}})"), { R"(skipDefaultUpdateItem({"t":1}))" }, "" },
        { parse(R"({"method": "installDriftel", "tool": {"feed_item": {"id": "T"}}})"), { R"(installDriftel({"feed_item":{"id":"T"}}))" },
            "" },
        { parse(R"({"method": "reorderLocalTools", "tools": [{"a": 1}]})"), { R"(reorderTools([{"a":1}] local))" }, "" },
        { parse(R"({"method": "reorderLocalTools", "tools": {}})"), { "reorderTools([] local)" }, "" },
        { parse(R"({"method": "reorderManuallyInstalledTools"})"), { "reorderTools([] manual)" }, "" },
        { parse(R"({"method": "reorderSubitems", "tool": {"t": 1}, "subitems": [1]})"), { R"(reorderSubitems({"t":1} [1]))" }, "" },
        { parse(R"({"method": "updateLocalApplication"})"), { "updateLocalApplication({})" }, "" },
        { parse(R"({"method": "openUserVmOptionsFile"})"), { "openUserVmOptionsFile({})" }, "" },
        { parse(R"({"method": "applySettingsModel", "tool": {"t": 1}, "settings": {"s": 2}})"),
            { R"(applySettingsModel({"t":1} {"s":2}))" }, "" },
        { parse(R"({"method": "saveChannelSettings", "settings": "x"})"), { "saveChannelSettings({} {})" }, "" },
    };
    for (const Case& c : cases) {
        // Cleared for each request, so a call is counted only for the case that made it. The log
        // is compared right after the answer without waiting, so in this direct form the operation
        // must have been called by the time apiCall returns.
        fixture.log.clear();
        const Result<QString> answer = fixture.api->apiCall(c.request);
        ASSERT_TRUE(answer.ok) << qPrintable(compactJson(c.request)) << qPrintable(answer.error);
        EXPECT_EQ(answer.value, c.answer) << qPrintable(compactJson(c.request));
        EXPECT_EQ(fixture.log.calls(), c.calls) << qPrintable(compactJson(c.request));
    }

    // The consent sheet gets the agreement the program carries, its version comment first.
    const Result<QString> agreement = fixture.api->apiCall(parse(R"({"method": "getUserAgreement"})"));
    ASSERT_TRUE(agreement.ok) << qPrintable(agreement.error);
    EXPECT_TRUE(agreement.value.startsWith("<!-- ")) << qPrintable(agreement.value.left(200));
    // Only the beginning and a minimum length are checked, so the wording of the agreement can
    // change without touching this test.
    EXPECT_GT(agreement.value.size(), 100);

    // The page shortens paths below the home folder with the folder it is told.
    const Result<QString> home = fixture.api->apiCall(parse(R"({"method": "getHomeFolder"})"));
    ASSERT_TRUE(home.ok) << qPrintable(home.error);
    EXPECT_EQ(home.value, QDir::homePath());

    // The account switch runs on a worker, which drops its result.
    fixture.log.clear();
    EXPECT_EQ(fixture.api->apiCall(parse(R"({"method": "hvAccountSwitch", "account": "user@example.org"})")).value, "");
    // The call arrives from another thread, so the log is polled until it holds exactly this one
    // entry. Comparing the whole list also catches any additional call made by then.
    EXPECT_TRUE(waitUntil([&] { return fixture.log.calls() == QStringList { "switchAccount(user@example.org)" }; }))
        << qPrintable(fixture.log.calls().join('\n'));

    // The configuration names the file manager through the OS integration.
    fixture.log.clear();
    const QJsonObject config = QJsonDocument::fromJson(fixture.api->apiCall(parse(R"({"method": "config"})")).value.toUtf8()).object();
    EXPECT_EQ(config.value("file_manager").toString(), "Recording Files");
    // Building the configuration may ask the collaborators for nothing else, since the log was
    // cleared just before.
    EXPECT_EQ(fixture.log.calls(), QStringList { "getFileManagerName()" });

    // The folder (as the folder that holds it, for the desktop's opener to
    // show it in), the feedback link and the web link reached the opener.
    EXPECT_TRUE(waitUntil([&] { return opener.opened().size() == 3; })) << qPrintable(opener.opened().join('\n'));
    // For a folder /tmp/abc the recorded line is /tmp.
    EXPECT_TRUE(opener.opened().contains(QFileInfo(folder).absolutePath())) << qPrintable(opener.opened().join('\n'));
    EXPECT_TRUE(opener.opened().contains("https://example.org/docs"));
    // The address is worked out from the settings in force, so it is computed here too instead of
    // being written down a second time.
    EXPECT_TRUE(opener.opened().contains(PublisherServices(fixture.settings->getSettings()).supportPage()));
}

// The page's requests (those the browser host hands over with an answer)
// do nothing before the user has accepted the agreement, whatever the page
// sends, but draw the page and answer the consent sheet; once it is
// accepted, the same requests run.
TEST(SelfApiDispatchTest, PageRequestsBeforeConsentDoNothingButAskForIt)
{
    QTemporaryDir home;
    ScopedEnvironment environment;
    // Set before the fixture is made, so code that looks in the home folder finds an empty one and
    // nothing that belongs to the user running the test.
    environment.set("HOME", home.path().toUtf8());
    PageApiFixture fixture;
    recordConnectorAndProgress(fixture);
    RecordingOpener opener;
    // Uses the callback form of apiCall, the one held back until consent; the direct form would
    // run these requests at once. The log is cleared first, so the checks see only this request's
    // calls. The callback may come later and is waited for. If it does not come in time, the error
    // "no answer" is returned, which fails both the check for the refusal text and the check for
    // success.
    const auto ask = [&fixture](const QJsonObject& request) {
        fixture.log.clear();
        std::optional<Result<QString>> answer;
        fixture.api->apiCall(request, [&answer](const Result<QString>& result) { answer = result; });
        waitUntil([&answer] { return answer.has_value(); });
        return answer.value_or(Result<QString>(errorResult(QStringLiteral("no answer"))));
    };
    const QString refusal = QStringLiteral("Nothing is done before the user agreement is accepted.");
    // The same request as the first entry of the refused ones. Keep the two alike: the end of the
    // test sends this one again to show that consent alone makes the difference.
    const QJsonObject install = parse(R"({"method": "installApplication", "tool": {"key": "new-T"}, "item": {"i": 1}})");
    // The list includes acceptLAAndInstallApplication because accepting the license of a tool must
    // not count as accepting the program's own agreement.
    const char* refused[] = {
        R"({"method": "installApplication", "tool": {"key": "new-T"}, "item": {"i": 1}})",
        R"({"method": "acceptLAAndInstallApplication", "licenseHtml": "<p>T</p>", "tool": {"t": 1}, "item": {"i": 2}})",
        R"({"method": "activateApplication", "tool": {"t": 1}, "item": {"i": 2}})",
        R"({"method": "updateFeed"})",
        R"({"method": "updateAllInstalledApplications"})",
        R"({"method": "purgeOldVersions"})",
        R"({"method": "saveSettings", "settings": {"autostart": false}})",
        R"({"method": "saveInstallLocation", "location": "/elsewhere"})",
        R"({"method": "telvexEvent", "group": "page", "event": "screen.shown", "data": {}})",
        R"({"method": "openLink", "link": "https://example.org/docs"})",
        R"({"method": "projects:open", "project": {"full_path": "/p"}, "item": {}})",
        R"({"method": "installDriftel", "tool": {"feed_item": {"id": "T"}}})",
        R"({"method": "updateSelf"})",
    };
    for (const char* request : refused) {
        const Result<QString> answer = ask(parse(request));
        EXPECT_FALSE(answer.ok) << request;
        EXPECT_EQ(answer.error, refusal) << request;
        // A refusal has to come before the operation, so an error in the answer is not enough: no
        // collaborator may have been called either.
        EXPECT_EQ(fixture.log.calls(), QStringList()) << request;
    }
    EXPECT_FALSE(fixture.settingsFileJson().contains("license_agreements")) << qPrintable(fixture.settingsFileBytes());
    // toBool(true) reads a missing member as true, so this fails only if the refused saveSettings
    // wrote its false to the file.
    EXPECT_EQ(fixture.settingsFileJson().value("autostart").toBool(true), true);
    EXPECT_EQ(opener.opened(), QStringList());

    // What the page draws itself with, the consent sheet's requests, hiding
    // or quitting, and what the page says to a screen reader.
    const struct {
        const char* request;
        QStringList calls;
    } allowed[] = {
        { R"({"method": "config"})", { "getFileManagerName()" } },
        { R"({"method": "getApplicationStatuses"})", { "getApplicationStatuses()" } },
        { R"({"method": "getSelfUpdateStatus"})", { "getStatus()" } },
        { R"({"method": "getSettings"})", {} },
        { R"({"method": "getUserAgreement"})", {} },
        { R"({"method": "hideWindow"})", { "hideWindow()" } },
        { R"({"method": "announce", "text": "Accept or decline the agreement."})", { "announce(Accept or decline the agreement.)" } },
        { R"({"method": "stopAction", "id": "p1"})", { "cancelProgress(p1)" } },
        { R"({"method": "hvPrivacyPolicyAccepted", "accepted": true})", { "accept(true)" } },
    };
    for (const auto& c : allowed) {
        const Result<QString> answer = ask(parse(c.request));
        EXPECT_TRUE(answer.ok) << c.request << qPrintable(answer.error);
        EXPECT_EQ(fixture.log.calls(), c.calls) << c.request;
    }
    // The name is looked up before consent is judged: an unknown method is reported as unknown and
    // not with the refusal text.
    EXPECT_EQ(ask(parse(R"({"method": "noSuchMethod"})")).error, QStringLiteral("API method 'noSuchMethod' not found"));

    // Accepted (the recording double stands in for the answer's own effect): the install runs.
    fixture.privacyPolicy->HVPrivacyPolicy::accept(true);
    const Result<QString> installed = ask(install);
    EXPECT_TRUE(installed.ok) << qPrintable(installed.error);
    EXPECT_EQ(fixture.log.calls(), QStringList { R"(installApplication({"key":"new-T"} {"i":1}))" });
}

TEST(SelfApiDispatchTest, UnknownMethodsFailWithTheirName)
{
    PageApiFixture fixture;
    struct Case {
        const char* request;
        const char* error;
    };
    // Names are matched with their case, so updateFeed works but UpdateFeed and updatefeed do not.
    // A method that is missing or not a string is read as "" and reported under that empty name.
    const Case cases[] = {
        { R"({"method": "UpdateFeed"})", "API method 'UpdateFeed' not found" },
        { R"({"method": "updatefeed"})", "API method 'updatefeed' not found" },
        { R"({})", "API method '' not found" },
        { R"({"method": 5})", "API method '' not found" },
        { R"({"method": "selectDirectoryDialog"})", "API method 'selectDirectoryDialog' not found" },
    };
    for (const Case& c : cases) {
        const Result<QString> answer = fixture.api->apiCall(parse(c.request));
        EXPECT_FALSE(answer.ok) << c.request;
        EXPECT_EQ(answer.error, c.error);
    }
    // The log is not cleared between the cases, so this one check covers all of them.
    EXPECT_TRUE(fixture.log.calls().isEmpty());
}

// The page's save answers with the reason when the settings file cannot be
// written, and a later save writes it.
TEST(SelfApiDispatchTest, SavingSettingsFailsWhenTheFileCannotBeWritten)
{
    PageApiFixture fixture;
    // Sends a settings object with only the hotkey in it. The two saves use different keys so that
    // the value read at the end tells which of them was written.
    const auto save = [&](const char* hotkey) {
        return fixture.api->apiCall(
            { { "method", "saveSettings" }, { "settings", QJsonObject { { "ui", QJsonObject { { "hotkey", hotkey } } } } } });
    };
    // Not even the superuser writes a file over a folder.
    ASSERT_TRUE(QFile::remove(fixture.settingsFile()));
    ASSERT_TRUE(QDir().mkdir(fixture.settingsFile()));
    const Result<QString> failed = save("Ctrl+1");
    EXPECT_FALSE(failed.ok);
    // The error must name the file, so that the user can find out what is in the way.
    EXPECT_TRUE(failed.error.contains(fixture.settingsFile())) << qPrintable(failed.error);

    // Removing the folder makes the path writable again. The same API object is used on purpose of
    // the check: a failed save must not keep later ones from reaching the disk.
    ASSERT_TRUE(QDir().rmdir(fixture.settingsFile()));
    const Result<QString> saved = save("Ctrl+2");
    ASSERT_TRUE(saved.ok) << qPrintable(saved.error);
    EXPECT_EQ(fixture.settingsFileJson().value("ui").toObject().value("hotkey").toString(), "Ctrl+2");
}

TEST(SelfApiDispatchTest, AnswersAreIndentedJsonOrPlainText)
{
    PageApiFixture fixture;
    for (const char* method : { "getApplicationStatuses", "getSelfUpdateStatus", "config", "getSettings" }) {
        const QString answer = fixture.api->apiCall({ { "method", method } }).value;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(answer.toUtf8(), &error);
        EXPECT_TRUE(document.isObject()) << method;
        // Qt's indented form starts an object with a brace, a newline and four spaces. Compact
        // text fails here, and so does an empty object.
        EXPECT_TRUE(answer.startsWith("{\n    \"")) << method << qPrintable(answer);
    }
    EXPECT_TRUE(fixture.api->apiCall({ { "method", "getSettings" } }).value.contains("\"defaults\""));
}

// The page logs its paints only in a program asked to by its environment (a bench).
TEST(SelfApiDispatchTest, ConfigurationAsksThePageToLogItsPaintsOnlyWhenTheEnvironmentDoes)
{
    PageApiFixture fixture;
    for (const bool asked : { false, true }) {
        // Made anew in each round. The variable is explicitly unset in the first one, so a value
        // present on the machine running the test cannot change the outcome. The fixture is older
        // than both settings, so the API has to look at the variable after it was constructed.
        ScopedEnvironment environment;
        if (asked)
            environment.set("AMBREL_LOG_PAGE_PAINTS", "1");
        else
            environment.unset("AMBREL_LOG_PAGE_PAINTS");
        const QJsonObject config = QJsonDocument::fromJson(fixture.api->apiCall(parse(R"({"method": "config"})")).value.toUtf8()).object();
        // Undefined is what value() returns for an absent member, so when nothing was asked the
        // member must be left out and not sent as false.
        EXPECT_EQ(config.value("log_page_paints"), asked ? QJsonValue(true) : QJsonValue(QJsonValue::Undefined)) << asked;
    }
}

TEST(SelfApiDispatchTest, ProjectMarksAreStoredAndRemoved)
{
    // The project /work/p starts with two marks and /work/q with one, so clearing "hidden" has to
    // leave an entry in the first case and remove it in the second.
    PageApiFixture fixture(R"({"projects": {"/work/p": {"hidden": "2024-01-01T00:00:00.000", "favorite": true},
                                            "/work/q": {"hidden": "2024-01-01T00:00:00.000"}}})");
    // Reads the file again at each use, so every check sees what the request just before it
    // stored.
    const auto projects = [&] { return fixture.settingsFileJson().value("projects").toObject(); };

    // Clearing the last mark removes the project's entry; other marks stay.
    EXPECT_TRUE(
        fixture.api->apiCall(parse(R"({"method": "projects:markHidden", "project": {"full_path": "/work/q"}, "value": false})")).ok);
    EXPECT_FALSE(projects().contains("/work/q")) << qPrintable(compactJson(projects()));
    EXPECT_TRUE(
        fixture.api->apiCall(parse(R"({"method": "projects:markHidden", "project": {"full_path": "/work/p"}, "value": false})")).ok);
    // Comparing the whole object shows that "hidden" is gone as a member and was not kept as false
    // or an empty string.
    EXPECT_EQ(projects().value("/work/p").toObject(), parse(R"({"favorite": true})"));

    EXPECT_TRUE(fixture.api->apiCall(parse(R"({"method": "projects:markHidden", "project": {"full_path": "/work/r"}, "value": true})")).ok);
    const QString hidden = projects().value("/work/r").toObject().value("hidden").toString();
    // Hiding stores a time and not a plain true. A missing mark would read as "", which is no
    // valid date either, so this also fails when nothing was stored.
    EXPECT_TRUE(QDateTime::fromString(hidden, Qt::ISODateWithMs).isValid()) << qPrintable(hidden);

    EXPECT_TRUE(
        fixture.api->apiCall(parse(R"({"method": "projects:markFavorite", "project": {"full_path": "/work/p"}, "value": false})")).ok);
    // "hidden" was cleared above, so the favorite mark was the last one and the entry goes with
    // it.
    EXPECT_FALSE(projects().contains("/work/p"));

    EXPECT_TRUE(fixture.api
                    ->apiCall(parse(R"({"method": "projects:setDefaultOpenItem", "project": {"full_path": "/work/s"},
                                   "item": {"feed_item": {"id": "T", "channel_id": "ch-1", "title": "T"}}})"))
                    .ok);
    // Only the two ids are kept, with the item's "id" stored as "application_id"; the title that
    // came with the item must not reach the file.
    EXPECT_EQ(projects().value("/work/s").toObject(), parse(R"({"default_open_item": {"application_id": "T", "channel_id": "ch-1"}})"));
    EXPECT_TRUE(fixture.api->apiCall(parse(R"({"method": "projects:removeDefaultOpenItem", "project": {"full_path": "/work/s"}})")).ok);
    // A project that is absent from the file gives an empty object here, so the check holds
    // whether the whole entry or only this member was removed.
    EXPECT_FALSE(projects().value("/work/s").toObject().contains("default_open_item"));

    // The page sends the project's entry of the page model; one without a
    // path changes nothing.
    EXPECT_TRUE(fixture.api
                    ->apiCall(parse(R"({"method": "projects:markFavorite", "value": true,
                                   "project": {"key": "project-/work/t", "project": {"name": "t", "full_path": "/work/t"}}})"))
                    .ok);
    // The path is found in both shapes: directly in "project", as in the requests above, or one
    // level deeper in its own "project" member, as here.
    EXPECT_EQ(projects().value("/work/t").toObject(), parse(R"({"favorite": true})"));
    const QJsonObject before = projects();
    // The inner project is empty and nothing follows "project-" in the key, so there is no path to
    // store a mark under. The requests still succeed; an entry under an empty path would show up
    // in the comparison with the earlier state.
    for (const char* method : { "projects:markFavorite", "projects:markHidden", "projects:setDefaultOpenItem" })
        EXPECT_TRUE(fixture.api
                        ->apiCall({ { "method", method }, { "value", true }, { "project", parse(R"({"key": "project-", "project": {}})") },
                            { "item", parse(R"({"feed_item": {"id": "T", "channel_id": "ch-1"}})") } })
                        .ok);
    EXPECT_EQ(projects(), before) << qPrintable(compactJson(projects()));
}

TEST(SelfApiDispatchTest, AcceptingAnAgreementStoresItsDigestThenInstalls)
{
    PageApiFixture fixture;
    const QString licenseHtml = QStringLiteral("<p>Terms \u00e9</p>");
    EXPECT_TRUE(fixture.api
                    ->apiCall({ { "method", "acceptLAAndInstallApplication" }, { "licenseHtml", licenseHtml },
                        { "tool", parse(R"({"key": "new-T"})") }, { "item", parse(R"({"feed_item": {"id": "T"}})") } })
                    .ok);
    // SHA-1 over the UTF-8 bytes, as 40 lowercase hexadecimal digits. The stored form has to match
    // this exactly, in its letter case too.
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(licenseHtml.toUtf8(), QCryptographicHash::Sha1).toHex());
    EXPECT_EQ(fixture.settingsFileJson().value("accepted_license_agreement_hashes").toArray(), QJsonArray { digest });
    EXPECT_EQ(fixture.log.calls(), QStringList { R"(installApplication({"key":"new-T"} {"feed_item":{"id":"T"}}))" });
}

TEST(SelfApiDispatchTest, PrivacyAnswerStoresTheStatisticsChoiceOnlyWhenAccepted)
{
    struct Case {
        const char* request;
        QJsonValue allow;
    };
    // Accepting stores the choice as sent, and as false when the request has none, so silence is
    // not taken for agreement. Declining stores nothing, even with "statistics": true beside it;
    // Undefined stands for the absent member.
    const Case cases[] = {
        { R"({"method": "hvPrivacyPolicyAccepted", "accepted": true, "statistics": true})", true },
        { R"({"method": "hvPrivacyPolicyAccepted", "accepted": true})", false },
        { R"({"method": "hvPrivacyPolicyAccepted", "accepted": false, "statistics": true})", QJsonValue::Undefined },
    };
    for (const Case& c : cases) {
        // Each case needs a settings file of its own: a value stored by one of the first two would
        // still be there when the third expects none.
        PageApiFixture fixture;
        EXPECT_EQ(fixture.api->apiCall(parse(c.request)).value, "");
        EXPECT_EQ(fixture.settingsFileJson().value("statistics").toObject().value("allow"), c.allow) << c.request;
    }
}

TEST(SelfApiDispatchTest, SavedSettingsComeFromThePage)
{
    PageApiFixture fixture;
    EXPECT_TRUE(fixture.api->apiCall(parse(R"({"method": "saveSettings", "settings": {"channel_rollback_max_history": 5}})")).ok);
    // Read back from the file, so the save must have reached the disk when apiCall returns. A
    // missing member would read as 0.
    EXPECT_EQ(fixture.settingsFileJson().value("channel_rollback_max_history").toInt(), 5);
}

TEST(SelfApiDispatchTest, StopActionWithoutAnIdCancelsEveryAction)
{
    struct Case {
        const char* request;
        bool firstCancelled;
        bool secondCancelled;
    };
    // An id of the wrong type counts as none, so the number 7 cancels both actions just as a
    // missing id does. "FIRST" is exchanged below for the real id of the first action, which is
    // not known until that action has been created.
    const Case cases[] = {
        { R"({"method": "stopAction"})", true, true },
        { R"({"method": "stopAction", "id": 7})", true, true },
        { R"({"method": "stopAction", "id": "FIRST"})", true, false },
    };
    for (const Case& c : cases) {
        PageApiFixture fixture;
        // The test owns both progress objects. Being declared after the fixture, they are
        // destroyed before it and so before the manager that created them.
        std::unique_ptr<ActionProgress> first(fixture.progress->createProgress("A", ActionProgress::NORMAL, true));
        std::unique_ptr<ActionProgress> second(fixture.progress->createProgress("B", ActionProgress::NORMAL, true));
        QJsonObject request = parse(c.request);
        if (request.value("id") == "FIRST")
            request.insert("id", first->id());
        EXPECT_EQ(fixture.api->apiCall(request).value, "");
        // Both flags are polled together, since the cancelling need not be finished when apiCall
        // returns.
        EXPECT_TRUE(waitUntil([&] { return first->isCancelled() == c.firstCancelled && second->isCancelled() == c.secondCancelled; }))
            << c.request;
    }
}

TEST(SelfApiDispatchTest, ShowDirectoryOpensOnlyExistingFolders)
{
    PageApiFixture fixture;
    ScopedEnvironment environment;
    // Makes $HOME in the paths below stand for the fixture's folder, where Projects/app and
    // notes.txt are created.
    environment.set("HOME", fixture.folder.path().toUtf8());
    QDir(fixture.folder.path()).mkpath("Projects/app");
    QFile file(fixture.folder.filePath("notes.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    RecordingOpener opener;
    // Each path is refused for a reason of its own: nothing there, a file instead of a folder, a
    // relative path although that folder exists below $HOME, an empty path, text that a program
    // could take for an option, and a variable that leads to no folder here.
    const QStringList refused { "$HOME/missing", "$HOME/notes.txt", "Projects/app", "", "-x", "$APPDATA" };
    for (const QString& path : refused) {
        const Result<QString> answer = fixture.api->apiCall({ { "method", "showDirectory" }, { "path", path } });
        EXPECT_FALSE(answer.ok) << qPrintable(path);
        // The message repeats the path as the request gave it, with $HOME left unexpanded.
        EXPECT_EQ(answer.error, "There is no folder at " + path);
    }
    EXPECT_TRUE(opener.opened().isEmpty()) << qPrintable(opener.opened().join('\n'));
    // The placeholders are expanded before the folder is shown (by the
    // desktop's opener, inside the folder that holds it).
    EXPECT_TRUE(fixture.api->apiCall({ { "method", "showDirectory" }, { "path", "$HOME/Projects/app" } }).ok);
    // The whole list is compared, so exactly one start is allowed; a refused path that reached the
    // opener would add a line.
    EXPECT_EQ(opener.opened(), QStringList { fixture.folder.filePath("Projects") });
}

// A file manager that selects what it is given gets the folder itself; the
// desktop's opener, which would open it, gets the folder that holds it, so
// that the folder shows inside its parent either way.
TEST(SelfApiDispatchTest, ShowDirectoryGivesTheDesktopsOpenerTheFolderThatHoldsIt)
{
    PageApiFixture fixture;
    QDir(fixture.folder.path()).mkpath("Projects/app");
    const QString app = fixture.folder.filePath("Projects/app");
    // The programs are those found on PATH in that case, path is what the request sends, and given
    // is the expected record: the name of the started program and then its arguments.
    const struct {
        QStringList programs;
        QString path;
        QString given;
    } cases[] = {
        { { "nautilus", "xdg-open" }, app, "nautilus " + app },
        { { "xdg-open" }, app, "xdg-open " + fixture.folder.filePath("Projects") },
        // With its separator at the end the path names the folder's inside.
        { { "xdg-open" }, app + "/", "xdg-open " + app },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.programs.join(',') + ' ' + c.path));
        QTemporaryDir bin;
        ScopedEnvironment environment;
        // PATH holds only this case's programs, so the table decides which file manager is found
        // and not the machine running the test.
        environment.set("PATH", bin.path().toUtf8());
        const QString record = bin.filePath("record.txt");
        for (const QString& program : c.programs) {
            QFile script(bin.filePath(program));
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            // Each script writes its own name first, so the record shows which program was chosen
            // as well as what it was given.
            script.write("#!/bin/sh\necho \"" + program.toUtf8() + " $*\" >> '" + record.toUtf8() + "'\n");
            script.close();
            QFile::setPermissions(script.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        EXPECT_TRUE(fixture.api->apiCall({ { "method", "showDirectory" }, { "path", c.path } }).ok);
        // trimmed() removes the newline that echo adds. The whole record is compared, so a second
        // program started in addition would fail the check: with nautilus present, xdg-open must
        // not run as well.
        EXPECT_EQ(readTextFile(record).trimmed(), c.given);
    }
}

// A request that hands something to the desktop fails, in words the page
// shows, when the desktop has no program for it: no opener at all, or one
// that ends with a failure (as the desktop's opener does when it finds no
// program, after seconds of looking through the browsers it knows); one
// that ends well, or is still running its program, counts as opened. The
// words say what the user can do instead: the address to copy, the folder
// to go to. The log says what the opener said, its address values masked.
TEST(SelfApiDispatchTest, OpeningFailsInWordsWhenTheDesktopHasNoProgramForIt)
{
    PageApiFixture fixture;
    QTemporaryDir bin;
    ScopedEnvironment environment;
    environment.set("PATH", bin.path().toUtf8());
    // Truncating replaces the script of the case before, so one file name serves every case.
    const auto opener = [&](const QByteArray& body) {
        QFile script(bin.filePath("xdg-open"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write("#!/bin/sh\n" + body + "\n");
        script.close();
        QFile::setPermissions(bin.filePath("xdg-open"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    // The value after "code=" plays two parts: the message for the user must contain it, as the
    // address is meant to be copied, while the log must not.
    const QString address = QStringLiteral("https://example.org/docs?code=one-time-4711");
    const QJsonObject link { { "method", "openLink" }, { "link", address } };
    const QJsonObject folder { { "method", "showDirectory" }, { "path", fixture.folder.path() } };
    // The shell puts the opened address in place of $1, so the address comes back in the opener's
    // own error output. That is a second way for its value to get into the log, besides the
    // program's own messages.
    const QByteArray noMethod = "echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3";
    // The case without an opener has to stay first: no step deletes the script, so after any other
    // case one would still be found. With "kill -9 $$" the shell ends itself by a signal and so
    // has no ordinary exit status, which must count as a failure too.
    const struct {
        QByteArray opener; // empty: none on the search path
        bool opened;
    } cases[] = {
        { "", false },
        { noMethod, false },
        // Longer than a moment: the opener tries one browser after another.
        { "sleep 3; " + noMethod, false },
        { "kill -9 $$", false },
        { "exit 0", true },
        { "exec /bin/sleep 3", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opener.isEmpty() ? "no opener" : c.opener.constData());
        if (!c.opener.isEmpty())
            opener(c.opener);
        // Made anew for each case, so messages of an earlier one can neither satisfy nor spoil the
        // checks.
        MessageRecorder log;
        const Result<QString> web = fixture.api->apiCall(link);
        EXPECT_EQ(web.ok, c.opened);
        EXPECT_EQ(web.error,
            c.opened ? QString() : "No program to open web addresses was found. Copy this address into a web browser: " + address);
        // The folder request goes through the same opener and must agree with the link on the
        // outcome; only the advice in the message differs.
        const Result<QString> shown = fixture.api->apiCall(folder);
        EXPECT_EQ(shown.ok, c.opened);
        EXPECT_EQ(shown.error,
            c.opened ? QString()
                     : "No program to open folders was found. Open this folder in a file manager yourself: " + fixture.folder.path());
        // Both levels are searched, so the test does not fix which of the two a failed opener is
        // reported at.
        const QString logged = log.messages(QtCriticalMsg).join('\n') + log.messages(QtWarningMsg).join('\n');
        EXPECT_FALSE(logged.contains("one-time-4711")) << qPrintable(logged);
        // Only the scripts that print the message can have it quoted in the log. The address keeps
        // its host, its path and the name "code", with just the value replaced by ***, so the log
        // still tells what could not be opened.
        if (c.opener.contains("no method")) {
            EXPECT_TRUE(
                logged.contains("ended with status 3: xdg-open: no method available for opening 'https://example.org/docs?code=***"))
                << qPrintable(logged);
        }
    }
}

TEST(SelfApiDispatchTest, HandledErrorsAreShownOnlyInSnapshotBuilds)
{
    PageApiFixture fixture;
    QStringList shown;
    QObject::connect(fixture.api.get(), &SelfApi::errorNotify, [&](const QString& error) { shown << error; });
    // With no second argument the default decides, and here it must act like the false in the next
    // call: neither message may reach the page.
    fixture.api->notifyOnHandleApiError("API method call failed: A");
    fixture.api->notifyOnHandleApiError("API method call failed: B", false);
    EXPECT_TRUE(shown.isEmpty());
    fixture.api->notifyOnHandleApiError("API method call failed: C", true);
    // The lambda runs directly when the signal is emitted, so the list is complete once the call
    // returns. Finding only C also shows that A and B were dropped and not kept back for later.
    EXPECT_EQ(shown, QStringList { "API method call failed: C" });
}
