/*
 * Answers the page's requests from a table that maps each method name to a small handler. The
 * apiCall() that takes an answer is the way in: it asks consentAllows(), then opensOnDesktop(),
 * and runs the other apiCall() at once or on a worker whose result is posted back. Handlers read
 * the request with lenient helpers and hand the values to a manager or to one of the methods after
 * the table. Many answer with an empty text as soon as the call returns, which says nothing about
 * how the work ends; those built on answeredAfter() pass a failure on to the page.
 */
#include "page/SelfApi.h"

#include "account/HVAccount.h"
#include "account/HVPrivacyPolicy.h"
#include "account/StatisticsManager.h"
#include "desktop/OSIntegrationManager.h"
#include "foundation/DesktopOpener.h"
#include "foundation/DesktopUtils.h"
#include "foundation/FolderTrust.h"
#include "foundation/JsonEditor.h"
#include "foundation/LogText.h"
#include "foundation/OS.h"
#include "foundation/ProgressManager.h"
#include "foundation/PublisherServices.h"
#include "foundation/SettingsManager.h"
#include "foundation/WorkerThread.h"
#include "manager/ApplicationManager.h"
#include "manager/DriftelManager.h"
#include "manager/UpdateManager.h"
#include "model/UIApiConnector.h"
#include "toolconfig/ProjectsManager.h"

#include <QClipboard>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QUrl>

#include <functional>

namespace {

using Answer = Result<QString>;
using Handler = SelfApi::Method;

// Answer is the result itself here, while SelfApi's own Answer is the callback that receives one.
// The default text makes the empty answer of requests that have nothing to report.
Answer answered(const QString& text = QString()) { return valueResult(text); }

// The empty answer once the operation succeeded, its failure otherwise.
Answer answeredAfter(const Result<void>& done) { return done.ok ? answered() : Answer(errorResult(done.error)); }

// Like the three helpers after it, this reads a missing member and one of another type alike, so a
// handler cannot tell "absent" from "empty" and must accept both.
QString text(const QJsonObject& request, const char* member) { return request.value(QLatin1String(member)).toString(); }

QJsonObject object(const QJsonObject& request, const char* member) { return request.value(QLatin1String(member)).toObject(); }

QJsonArray array(const QJsonObject& request, const char* member) { return request.value(QLatin1String(member)).toArray(); }

// Only a JSON true counts: a missing member, the number 1 and the string "true" all read as false.
bool flag(const QJsonObject& request, const char* member) { return request.value(QLatin1String(member)).toBool(); }

// The page names a project by its entry of the page model, which holds the
// project's own object under "project"; a bare project object is read as well.
QString fullPath(const QJsonObject& project)
{
    // Both {"project":{"full_path":"/a"}} and {"full_path":"/a"} give "/a". Once "project" is an
    // object, only that object is read, even if it has no path.
    const QJsonValue nested = project.value(QStringLiteral("project"));
    const QJsonObject source = nested.isObject() ? nested.toObject() : project;
    const QString path = source.value(QStringLiteral("full_path")).toString();
    // The empty path is returned as the sign to stop; the callers test for it before they touch
    // the settings.
    if (path.isEmpty())
        qWarning() << "A project request names no project path; nothing is changed";
    return path;
}

// Links from the page go to the desktop's URL opener, which also opens local
// files and programs; only web and mail addresses may reach it.
bool isWebOrMailLink(const QString& link)
{
    // Strict parsing rejects a malformed link, where the tolerant mode would repair it and so
    // check something other than the text that is opened.
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    // A mail address stands in the path, as mailto has no host, so a bare "mailto:" is refused.
    // Web links need a host instead, and any other scheme, such as file, ends in false below.
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// The desktop services need a GUI application; without one the caller takes
// its fallback.
bool openWithDesktopServices(const QUrl& url)
{
    // The caller gets the same false as for a failed openUrl(), so one fallback serves both cases.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace

// Looks the method up and runs it on the calling thread, without a consent check. It is reached
// from the main thread and from a worker, so it changes no member itself.
Result<QString> SelfApi::apiCall(const QJsonObject& request)
{
    const QString method = text(request, "method");
    const auto handler = methods().constFind(method);
    if (handler == methods().constEnd())
        return errorResult(QStringLiteral("API method '%1' not found").arg(method));
    return (*handler)(*this, request);
}

// The table is built at the first call, which C++ makes safe between threads, and is only read
// after that. The handlers capture nothing and get the SelfApi as an argument. A new method is
// refused before consent and runs on the calling thread unless its name is also added to the lists
// in consentAllows() and opensOnDesktop().
const QHash<QString, SelfApi::Method>& SelfApi::methods()
{
    // The names are the page's wire protocol (case-sensitive).
    static const QHash<QString, Handler> handlers {
        { QStringLiteral("showLogFile"),
            [](SelfApi& api, const QJsonObject&) {
                api.m_osIntegration->openLogFile();
                return answered();
            } },
        { QStringLiteral("showDirectory"),
            [](SelfApi& api, const QJsonObject& r) { return answeredAfter(api.showDirectory(text(r, "path"))); } },
        { QStringLiteral("getFileManagerName"),
            [](SelfApi& api, const QJsonObject&) { return answered(api.m_osIntegration->getFileManagerName()); } },
        // The page shows paths below the home folder in one short form, "~/…",
        // whether the program gave them so or whole.
        { QStringLiteral("getHomeFolder"), [](SelfApi&, const QJsonObject&) { return answered(QDir::homePath()); } },
        { QStringLiteral("getUserAgreement"),
            [](SelfApi&, const QJsonObject&) { return answered(HVPrivacyPolicy::bundledAgreementText()); } },
        { QStringLiteral("sendFeedback"),
            [](SelfApi& api, const QJsonObject&) {
                // The opener can take a moment, which is why sendFeedback is named in
                // opensOnDesktop().
                return answeredAfter(DesktopOpener::open(
                    PublisherServices(api.m_settingsManager->getSettings()).supportPage(), DesktopOpener::Kind::WebAddress));
            } },
        { QStringLiteral("getApplicationStatuses"),
            [](SelfApi& api, const QJsonObject&) { return answered(jsonStringify(api.m_applicationManager->getApplicationStatuses())); } },
        { QStringLiteral("getSelfUpdateStatus"),
            [](SelfApi& api, const QJsonObject&) { return answered(jsonStringify(api.m_updateManager->getStatus())); } },
        { QStringLiteral("hideWindow"),
            [](SelfApi& api, const QJsonObject&) {
                emit api.m_connector->hideWindow();
                return answered();
            } },
        { QStringLiteral("quitApplication"),
            [](SelfApi& api, const QJsonObject&) {
                // A receiver connected directly runs inside this emit, before the request has its
                // answer.
                emit api.m_connector->quit();
                return answered();
            } },
        { QStringLiteral("openSystemProxySettings"),
            [](SelfApi& api, const QJsonObject&) {
                api.m_osIntegration->openSystemProxySettings();
                return answered();
            } },
        { QStringLiteral("updateAllInstalledApplications"),
            [](SelfApi& api, const QJsonObject&) {
                api.m_applicationManager->updateAllInstalledApplications();
                return answered();
            } },
        { QStringLiteral("openLink"), [](SelfApi& api, const QJsonObject& r) { return answeredAfter(api.openLink(text(r, "link"))); } },
        { QStringLiteral("config"), [](SelfApi& api, const QJsonObject&) { return answered(jsonStringify(api.config())); } },
        { QStringLiteral("updateFeed"),
            [](SelfApi& api, const QJsonObject&) {
                // The answer carries neither the list nor an error of the refresh.
                api.m_applicationManager->scheduleApplicationsListRefresh(USER_REQUEST);
                return answered();
            } },
        { QStringLiteral("updateSelf"),
            [](SelfApi& api, const QJsonObject&) {
                api.m_updateManager->update(false);
                return answered();
            } },
        // What "Clean up" would remove, for the page to ask first.
        { QStringLiteral("getOldVersions"),
            [](SelfApi& api, const QJsonObject&) {
                // The list goes out as JSON text, so no old versions give "[]" and not an empty
                // answer. toJson() yields UTF-8, hence fromUtf8.
                return answered(QString::fromUtf8(
                    QJsonDocument(QJsonArray::fromStringList(api.m_applicationManager->getOldVersions())).toJson(QJsonDocument::Compact)));
            } },
        { QStringLiteral("purgeOldVersions"),
            [](SelfApi& api, const QJsonObject&) {
                api.m_applicationManager->purgeOldVersions(false);
                return answered();
            } },
        { QStringLiteral("openEventLog"),
            [](SelfApi& api, const QJsonObject&) {
                api.openEventLog();
                return answered();
            } },
        { QStringLiteral("forceSubmitStatistics"),
            [](SelfApi& api, const QJsonObject&) {
                api.m_statistics->forcedDumpHVAnalytics(true);
                return answered();
            } },
        { QStringLiteral("telvexEvent"),
            [](SelfApi& api, const QJsonObject& r) {
                api.m_statistics->event(text(r, "group"), text(r, "event"), object(r, "data"));
                return answered();
            } },
        { QStringLiteral("readClipboard"),
            [](SelfApi&, const QJsonObject&) {
                // Only a GUI application has a clipboard.
                if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
                    // Answered as a success with empty text, which the page cannot tell from an
                    // empty clipboard.
                    qWarning() << "No clipboard without a GUI application";
                    return answered();
                }
                // The clipboard belongs to the GUI thread, so readClipboard must not be added to
                // opensOnDesktop(), which would move it to a worker.
                return answered(QGuiApplication::clipboard()->text(QClipboard::Clipboard));
            } },
        { QStringLiteral("hvPrivacyPolicyAccepted"),
            [](SelfApi& api, const QJsonObject& r) {
                // Two flags of the same type in a row: swapping them would compile and take the
                // statistics choice for the consent. Either one reads as false if the page leaves
                // it out.
                api.hvPrivacyPolicyAccepted(flag(r, "accepted"), flag(r, "statistics"));
                return answered();
            } },
        // A sign-in the program refuses fails the request with why, for the account area.
        { QStringLiteral("hvAccountLogin"), [](SelfApi& api, const QJsonObject&) { return answeredAfter(api.m_account->login()); } },
        { QStringLiteral("hvAccountSwitch"),
            [](SelfApi& api, const QJsonObject& r) {
                // The worker gets copies of the pointer and the name, because the api and request
                // references may be gone by the time it runs.
                HVAccount* account = api.m_account;
                const QString name = text(r, "account");
                WorkerThread::runInThread([account, name] {
                    // The page already has its empty answer by now, so a failed switch is reported
                    // in the log alone.
                    const Result<void> switched = account->switchAccount(name);
                    if (!switched.ok)
                        qWarning().noquote() << "Failed to switch the account:" << switched.error;
                });
                return answered();
            } },
        { QStringLiteral("hvAccountLogout"),
            [](SelfApi& api, const QJsonObject&) {
                api.m_account->logout();
                return answered();
            } },
        { QStringLiteral("stopAction"),
            [](SelfApi& api, const QJsonObject& r) {
                // text() is not used here, as a missing id must not read as "". With {"id":"x"}
                // the id x is cancelled; with {} or {"id":7} the fallback KILL_ALL is passed.
                api.m_progressManager->cancelProgress(r.value(QStringLiteral("id")).toString(ProgressManager::KILL_ALL));
                return answered();
            } },
        { QStringLiteral("saveSettings"),
            [](SelfApi& api, const QJsonObject& r) { return answeredAfter(api.m_settingsManager->saveSettings(object(r, "settings"))); } },
        { QStringLiteral("getSettings"),
            [](SelfApi& api, const QJsonObject&) { return answered(jsonStringify(api.m_settingsManager->getSettingsJson())); } },
        // A location others could change fails the request with why, for the settings.
        { QStringLiteral("saveInstallLocation"),
            [](SelfApi& api, const QJsonObject& r) { return answeredAfter(api.saveInstallLocation(text(r, "location"))); } },
        { QStringLiteral("projects:refresh"),
            [](SelfApi& api, const QJsonObject&) {
                api.m_projectsManager->forcedUpdatePrjects();
                return answered();
            } },
        { QStringLiteral("projects:open"),
            [](SelfApi& api, const QJsonObject& r) {
                api.m_applicationManager->openProject(object(r, "project"), object(r, "item"));
                return answered();
            } },
        { QStringLiteral("projects:markHidden"),
            [](SelfApi& api, const QJsonObject& r) {
                // Without a "value" member the flag is false, so the request clears the mark
                // instead of setting it.
                api.markProjectHidden(object(r, "project"), flag(r, "value"));
                return answered();
            } },
        { QStringLiteral("projects:markFavorite"),
            [](SelfApi& api, const QJsonObject& r) {
                api.markProjectFavorite(object(r, "project"), flag(r, "value"));
                return answered();
            } },
        { QStringLiteral("projects:setDefaultOpenItem"),
            [](SelfApi& api, const QJsonObject& r) {
                api.setDefaultOpenItem(object(r, "project"), object(r, "item"));
                return answered();
            } },
        { QStringLiteral("projects:removeDefaultOpenItem"),
            [](SelfApi& api, const QJsonObject& r) {
                api.removeDefaultOpenItem(object(r, "project"));
                return answered();
            } },
        // Answered with the id of the install's progress: the page learns by
        // it how the install of that row ended.
        // The page finds the install's progress on the tool's row: the row
        // shows the work from the request on (ApplicationManager::installApplication).
        { QStringLiteral("installApplication"),
            [](SelfApi& api, const QJsonObject& r) {
                // The answer is empty and holds nothing that identifies the install.
                api.m_applicationManager->installApplication(object(r, "tool"), object(r, "item"));
                return answered();
            } },
        { QStringLiteral("uninstallApplication"),
            [](SelfApi& api, const QJsonObject& r) {
                api.m_applicationManager->uninstallApplication(object(r, "tool"));
                return answered();
            } },
        { QStringLiteral("acceptLAAndInstallApplication"),
            [](SelfApi& api, const QJsonObject& r) {
                // Takes the whole request, since the license text is needed besides the tool and
                // the item.
                api.acceptLicenseAgreementAndInstall(r);
                return answered();
            } },
        // A start refused at once fails the request with why, for the tool's row.
        { QStringLiteral("activateApplication"),
            [](SelfApi& api, const QJsonObject& r) {
                return answeredAfter(api.m_applicationManager->activateApplication(object(r, "tool"), object(r, "item")));
            } },
        { QStringLiteral("updateApplication"),
            [](SelfApi& api, const QJsonObject& r) {
                api.m_applicationManager->updateApplication(object(r, "tool"));
                return answered();
            } },
        { QStringLiteral("rollbackApplication"),
            [](SelfApi& api, const QJsonObject& r) {
                api.m_applicationManager->rollbackApplication(object(r, "tool"));
                return answered();
            } },
        { QStringLiteral("downgradeApplication"),
            [](SelfApi& api, const QJsonObject& r) {
                api.m_applicationManager->downgradeApplication(object(r, "tool"));
                return answered();
            } },
        { QStringLiteral("renameApplication"),
            [](SelfApi& api, const QJsonObject& r) {
                api.m_applicationManager->renameApplication(object(r, "tool"), text(r, "name"));
                return answered();
            } },
        { QStringLiteral("skipUpdate"),
            [](SelfApi& api, const QJsonObject& r) {
                api.m_applicationManager->skipDefaultUpdateItem(object(r, "tool"));
                return answered();
            } },
        { QStringLiteral("installDriftel"),
            [](SelfApi& api, const QJsonObject& r) {
                api.m_driftelManager->installDriftel(object(r, "tool"));
                return answered();
            } },
        { QStringLiteral("reorderLocalTools"),
            [](SelfApi& api, const QJsonObject& r) {
                // This request and the next one call the same method; the group name alone tells
                // the manager which of the two lists the array belongs to.
                api.m_applicationManager->reorderTools(array(r, "tools"), QStringLiteral("local"));
                return answered();
            } },
        { QStringLiteral("reorderManuallyInstalledTools"),
            [](SelfApi& api, const QJsonObject& r) {
                api.m_applicationManager->reorderTools(array(r, "tools"), QStringLiteral("manual"));
                return answered();
            } },
        { QStringLiteral("reorderSubitems"),
            [](SelfApi& api, const QJsonObject& r) {
                api.m_applicationManager->reorderSubitems(object(r, "tool"), array(r, "subitems"));
                return answered();
            } },
        { QStringLiteral("updateLocalApplication"),
            [](SelfApi& api, const QJsonObject& r) {
                api.m_applicationManager->updateLocalApplication(object(r, "tool"));
                return answered();
            } },
        { QStringLiteral("openUserVmOptionsFile"),
            [](SelfApi& api, const QJsonObject& r) {
                // Named in opensOnDesktop(), so m_applicationManager is used from a worker here,
                // unlike in its neighbours.
                return answeredAfter(api.m_applicationManager->openUserVmOptionsFile(object(r, "tool")));
            } },
        { QStringLiteral("applySettingsModel"),
            [](SelfApi& api, const QJsonObject& r) {
                // These settings belong to the tool sent with them; the program's own go through
                // saveSettings.
                api.m_applicationManager->applySettingsModel(object(r, "tool"), object(r, "settings"));
                return answered();
            } },
        { QStringLiteral("saveChannelSettings"),
            [](SelfApi& api, const QJsonObject& r) {
                api.m_applicationManager->saveChannelSettings(object(r, "tool"), object(r, "settings"));
                return answered();
            } },
    };
    return handlers;
}

Result<void> SelfApi::showDirectory(const QString& path)
{
    // The page only shows folders; a file or anything else would be run or
    // opened by the desktop's opener.
    const QString expanded = OSIntegrationManager::expandPathPlaceholders(path);
    // The test is made on the expanded path, the same one that is opened. A relative path, and
    // with it an empty one, is refused, as it would depend on the working directory. A link that
    // leads to a folder passes, because isDir() follows it.
    if (!QDir::isAbsolutePath(expanded) || !QFileInfo(expanded).isDir()) {
        qWarning() << "Not showing" << path << ": not an existing folder";
        // The message names the path as the page sent it, not the expanded form.
        return errorResult(QStringLiteral("There is no folder at ") + path);
    }
    return DesktopOpener::open(expanded, DesktopOpener::Kind::Folder);
}

Result<void> SelfApi::openLink(const QString& link)
{
    // Logged before the check, so a refused link leaves a trace too; it goes through
    // hideUrlQuery() first because a query may carry private values.
    qInfo().noquote() << "Opening" << QLatin1Char('"') + hideUrlQuery(link) + QLatin1Char('"');
    if (!isWebOrMailLink(link)) {
        qWarning().noquote() << "Not opening the link: only http, https and mailto links are opened";
        return errorResult(QStringLiteral("Only web and mail addresses are opened."));
    }
    // Mail links take this path as well, under the same kind as web addresses.
    return DesktopOpener::open(link, DesktopOpener::Kind::WebAddress);
}

// Tells which requests leave the calling thread: openLink gives true and goes to a worker,
// showLogFile gives false and is answered at once. The names must match the table's exactly, case
// included, and a handler named here has to work off the main thread.
bool SelfApi::opensOnDesktop(const QJsonObject& request)
{
    static const QStringList methods { QStringLiteral("showDirectory"), QStringLiteral("sendFeedback"), QStringLiteral("openLink"),
        QStringLiteral("hvAccountLogin"), QStringLiteral("openUserVmOptionsFile") };
    return methods.contains(text(request, "method"));
}

// Decides in order of cost: the remembered consent, the fixed list, the table, and only then the
// policy itself. hvPrivacyPolicyAccepted has to stay in the list, or the page could never deliver
// the consent that unlocks the rest.
bool SelfApi::consentAllows(const QJsonObject& request)
{
    // What the page reads to draw itself, the consent sheet's own requests,
    // and what stops or hides something.
    static const QStringList beforeConsent { QStringLiteral("config"), QStringLiteral("getSettings"),
        QStringLiteral("getApplicationStatuses"), QStringLiteral("getSelfUpdateStatus"), QStringLiteral("getFileManagerName"),
        QStringLiteral("getHomeFolder"), QStringLiteral("getUserAgreement"), QStringLiteral("hvPrivacyPolicyAccepted"),
        QStringLiteral("hideWindow"), QStringLiteral("quitApplication"), QStringLiteral("stopAction") };
    const QString method = text(request, "method");
    // A name the dispatcher does not know is answered as such.
    if (m_consentGiven || beforeConsent.contains(method) || !methods().contains(method))
        return true;
    // Once given, the consent holds for the rest of the run.
    m_consentGiven = m_privacyPolicy->isAccepted();
    // A refusal is not remembered: m_consentGiven stays false and the policy is asked again next
    // time, so no restart is needed after the user accepts.
    if (!m_consentGiven)
        qWarning().noquote() << "Refusing the page's request" << method << "before the user agreement is accepted";
    return m_consentGiven;
}

void SelfApi::apiCall(const QJsonObject& request, const Answer& answer)
{
    // Checked here and not on the worker, because m_consentGiven is a plain bool without a lock.
    if (!consentAllows(request)) {
        answer(errorResult(QStringLiteral("Nothing is done before the user agreement is accepted.")));
        return;
    }
    // On this path the answer is called before apiCall() returns, so the caller must be prepared
    // for that.
    if (!opensOnDesktop(request)) {
        answer(apiCall(request));
        return;
    }
    // The opener is watched until it ends: never on the main thread, which
    // keeps the window and the page responsive meanwhile. This object lives
    // as long as the program, so the answer can always be posted to it.
    WorkerThread::runInThread([this, request, answer] {
        // The lambda holds its own copies of the request and the answer, as the caller's may be
        // gone by now.
        const Result<QString> result = apiCall(request);
        // Posting to this object runs the answer in the event loop of its thread, so the callback
        // never runs on the worker.
        QMetaObject::invokeMethod(
            this, [answer, result] { answer(result); }, Qt::QueuedConnection);
    });
}

// Has three outcomes: an unsuitable folder is an error, running tools lead to a question to the
// page, and otherwise the change is requested. The last two both answer with success.
Result<void> SelfApi::saveInstallLocation(const QString& location)
{
    const Result<void> trusted = FolderTrust::checkInstallLocation(location);
    if (!trusted.ok) {
        qWarning().noquote() << trusted.error;
        return trusted;
    }
    // This is the folder in use now, not the new one: with "/opt/tools" as the current directory,
    // "/opt/tools/apps" is checked for running applications.
    const QString appsFolder
        = m_settingsManager->getSettings().getApplicationInstallDirectory() + QDir::separator() + QStringLiteral("apps");
    if (!checkRunningApplications(appsFolder, true).ok) {
        // The request succeeds although nothing has changed yet. The event carries the wanted
        // location, which is not kept anywhere here.
        apiSignalInternal(QStringLiteral("askCloseRunning"), { { QStringLiteral("location"), location } });
        return valueResult();
    }
    // The install location changes once the tools are all there.
    m_settingsManager->requestInstallLocation(location);
    return valueResult();
}

void SelfApi::acceptLicenseAgreementAndInstall(const QJsonObject& request)
{
    const QString licenseHtml = text(request, "licenseHtml");
    // The acceptance is handed to the settings before the install is asked for; the other way
    // round, the install could still meet settings without it.
    m_settingsManager->updateSettings([licenseHtml](SelfSettings& settings) { settings.setLicenseAgreementAccepted(licenseHtml); });
    m_applicationManager->installApplication(object(request, "tool"), object(request, "item"));
}

// The mark belongs to the project's path, so the rest of the project object plays no part. A
// project without a path leaves the settings untouched, though the request is still answered as
// done.
void SelfApi::markProjectFavorite(const QJsonObject& project, const bool& value)
{
    const QString path = fullPath(project);
    if (path.isEmpty())
        return;
    // value is a reference to the caller's bool; the copy gives the lambda a value of its own,
    // whenever it runs.
    const bool mark = value;
    m_settingsManager->updateSettings(
        [path, mark](SelfSettings& settings) { settings.setSpecialProject(path, QStringLiteral("favorite"), mark); });
}

// Works as markProjectFavorite() does, under another mark name. The name is part of what is handed
// to the settings, so the two must stay distinct.
void SelfApi::markProjectHidden(const QJsonObject& project, const bool& value)
{
    const QString path = fullPath(project);
    if (path.isEmpty())
        return;
    const bool mark = value;
    m_settingsManager->updateSettings(
        [path, mark](SelfSettings& settings) { settings.setSpecialProject(path, QStringLiteral("hidden"), mark); });
}

// Ties a project path to the item that opens it. An item {"feed_item":{"id":"x","channel_id":"y"}}
// passes x and y; if either is missing, an empty string is passed in its place, as only a missing
// path stops the change.
void SelfApi::setDefaultOpenItem(const QJsonObject& project, const QJsonObject& item)
{
    const QString path = fullPath(project);
    if (path.isEmpty())
        return;
    const QJsonObject feedItem = item.value(QStringLiteral("feed_item")).toObject();
    const QString applicationId = feedItem.value(QStringLiteral("id")).toString();
    const QString channelId = feedItem.value(QStringLiteral("channel_id")).toString();
    m_settingsManager->updateSettings(
        [path, applicationId, channelId](SelfSettings& settings) { settings.setDefaultOpenItem(path, applicationId, channelId); });
}

// The path alone identifies the entry, so the page need not say which item was set.
void SelfApi::removeDefaultOpenItem(const QJsonObject& project)
{
    const QString path = fullPath(project);
    if (path.isEmpty())
        return;
    m_settingsManager->updateSettings([path](SelfSettings& settings) { settings.removeDefaultOpenItem(path); });
}

// The decision goes to the policy first, and a refusal leaves the statistics setting as it was,
// whatever the page sent for it. m_consentGiven is not set here: consentAllows() picks the
// decision up from the policy at the next request that needs it.
void SelfApi::hvPrivacyPolicyAccepted(bool accepted, bool statistics)
{
    m_privacyPolicy->accept(accepted);
    if (!accepted)
        return;
    m_settingsManager->updateSettings([statistics](SelfSettings& settings) { settings.setAllowAnonymousStatistics(statistics); });
}

// The dump call returns before the path is read and the file is opened, so the order matters for
// what the reader sees. A failure to open ends in the log and in the fallback; the page is
// answered as done either way.
void SelfApi::openEventLog()
{
    m_statistics->forcedDumpHVAnalytics(false);
    const QString path = m_statistics->getEventLogPath();
    if (!OS::isMac) {
        // fromLocalFile() builds the file URL and escapes what a URL cannot hold, which parsing
        // the bare path as a URL would not do reliably.
        const QUrl url = QUrl::fromLocalFile(path);
        if (!openWithDesktopServices(url)) {
            qCritical().noquote() << "QDesktopServices::openUrl returned FALSE for " + hideUrlQuery(url);
            // Reached both when the desktop refuses the file and when there is no GUI application
            // to ask.
            m_osIntegration->openPath(path);
        }
        return;
    }
    // On macOS, open -t shows the file in the default text editor, whatever program its extension
    // is tied to.
    const QStringList arguments { QStringLiteral("-t"), path };
    // Reports only whether the open command could be started. Its own failure, after that, goes
    // unnoticed here and does not lead to the fallback.
    if (!QProcess::startDetached(QStringLiteral("open"), arguments)) {
        qCritical().noquote() << "QProcess::startDetached: open " + arguments.join(QLatin1Char(' ')) + " returned FALSE";
        m_osIntegration->openPath(path);
    }
}
