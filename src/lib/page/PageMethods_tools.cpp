/*
 * Turns the page's tool requests into calls of the tool manager, or of the driftel manager for
 * installDriftel, and passes the request's objects on without looking inside them. Most answers
 * are empty and say only that the call returned; errors come back just from starting a tool and
 * from opening its options file. The queries for statuses and old versions answer with JSON text.
 * Accepting an agreement writes to the settings first and then runs the ordinary install handler.
 */
#include "page/PageMethods.h"

#include "foundation/JsonEditor.h"
#include "foundation/SettingsManager.h"
#include "manager/DriftelManager.h"
#include "manager/ToolManagement.h"
#include "page/PageAnswer.h"
#include "page/PageContext.h"
#include "page/PageRequest.h"

#include <QJsonArray>
#include <QJsonDocument>

// The user's tools: their statuses, the checks for updates, and every
// operation on one tool, each handed to the tool manager.

namespace {

Result<QString> getApplicationStatuses(const PageContext& page, const PageRequest&)
{
    // One snapshot serves both ways of making the text, so the fallback describes the same state
    // that the parts were asked for.
    const QJsonObject statuses = page.tools->getApplicationStatuses();
    // Compact, from the rows' texts the model made once.
    const std::optional<PageModelParts> parts = page.tools->applicationStatusesParts(statuses);
    // Without parts the whole object is turned into text here, so the page gets the statuses
    // either way. The ready text is UTF-8 bytes and has to be decoded for the answer.
    return PageAnswer::text(parts ? QString::fromUtf8(parts->wholeText()) : jsonStringify(statuses));
}

Result<QString> updateAllInstalledApplications(const PageContext& page, const PageRequest&)
{
    page.tools->updateAllInstalledApplications();
    return PageAnswer::done();
}

Result<QString> updateFeed(const PageContext& page, const PageRequest&)
{
    // The answer does not contain the refreshed list, which this handler never sees.
    page.tools->scheduleApplicationsListRefresh(USER_REQUEST);
    return PageAnswer::done();
}

// What "Clean up" would remove, for the page to ask first.
Result<QString> getOldVersions(const PageContext& page, const PageRequest&)
{
    // Two entries a and b become ["a","b"]. With nothing to remove the page receives [], which
    // still parses as JSON, and not an empty string.
    const QJsonArray builds = QJsonArray::fromStringList(page.tools->getOldVersions());
    return PageAnswer::text(QString::fromUtf8(QJsonDocument(builds).toJson(QJsonDocument::Compact)));
}

Result<QString> purgeOldVersions(const PageContext& page, const PageRequest&)
{
    // The list the page got from getOldVersions is not handed in, so what is removed is settled by
    // the manager at this moment and need not match what the page showed earlier.
    page.tools->purgeOldVersions(false);
    return PageAnswer::done();
}

// Answered at once: the page finds the install's progress on the tool's row,
// which shows the work from the request on (ApplicationManager::installApplication).
Result<QString> installApplication(const PageContext& page, const PageRequest& request)
{
    page.tools->installApplication(request.object("tool"), request.object("item"));
    return PageAnswer::done();
}

Result<QString> uninstallApplication(const PageContext& page, const PageRequest& request)
{
    // Whatever the manager may report is not passed on, so the empty answer is no proof that the
    // tool is gone.
    page.tools->uninstallApplication(request.object("tool"));
    return PageAnswer::done();
}

// Records the acceptance of the tool's agreement, then installs as installApplication does.
Result<QString> acceptLicenseAgreementAndInstall(const PageContext& page, const PageRequest& request)
{
    // Copied out of the request so that the lambda below owns its text.
    const QString licenseHtml = request.text("licenseHtml");
    // Comes before the install, so that no install is requested ahead of the recorded acceptance.
    // The settings are given the agreement's text alone, without the tool it was shown for.
    page.settings->updateSettings([licenseHtml](SelfSettings& settings) { settings.setLicenseAgreementAccepted(licenseHtml); });
    // The same request serves both steps, so it has to carry "tool" and "item" besides
    // "licenseHtml".
    return installApplication(page, request);
}

// A start refused at once fails the request with why, for the tool's row.
Result<QString> activateApplication(const PageContext& page, const PageRequest& request)
{
    return PageAnswer::after(page.tools->activateApplication(request.object("tool"), request.object("item")));
}

Result<QString> updateApplication(const PageContext& page, const PageRequest& request)
{
    page.tools->updateApplication(request.object("tool"));
    return PageAnswer::done();
}

Result<QString> rollbackApplication(const PageContext& page, const PageRequest& request)
{
    // No separate item is passed, unlike for an install; what to go back to has to come from the
    // tool object or from the manager. The same holds for downgradeApplication.
    page.tools->rollbackApplication(request.object("tool"));
    return PageAnswer::done();
}

Result<QString> downgradeApplication(const PageContext& page, const PageRequest& request)
{
    page.tools->downgradeApplication(request.object("tool"));
    return PageAnswer::done();
}

Result<QString> renameApplication(const PageContext& page, const PageRequest& request)
{
    // The name goes on as received; neither its length nor an empty name is checked here.
    page.tools->renameApplication(request.object("tool"), request.text("name"));
    return PageAnswer::done();
}

Result<QString> skipUpdate(const PageContext& page, const PageRequest& request)
{
    page.tools->skipDefaultUpdateItem(request.object("tool"));
    return PageAnswer::done();
}

Result<QString> installDriftel(const PageContext& page, const PageRequest& request)
{
    // The one handler of this topic that uses page.driftel, so that pointer has to be set as well
    // as page.tools.
    page.driftel->installDriftel(request.object("tool"));
    return PageAnswer::done();
}

Result<QString> reorderLocalTools(const PageContext& page, const PageRequest& request)
{
    // The second argument tells reorderTools which group the array belongs to. The handler for
    // manually installed tools makes the same call with "manual", so exchanging the two words
    // would apply an order to the wrong group.
    page.tools->reorderTools(request.array("tools"), QStringLiteral("local"));
    return PageAnswer::done();
}

Result<QString> reorderManuallyInstalledTools(const PageContext& page, const PageRequest& request)
{
    page.tools->reorderTools(request.array("tools"), QStringLiteral("manual"));
    return PageAnswer::done();
}

Result<QString> reorderSubitems(const PageContext& page, const PageRequest& request)
{
    // This order applies within a single tool, so the tool goes along with the array.
    page.tools->reorderSubitems(request.object("tool"), request.array("subitems"));
    return PageAnswer::done();
}

Result<QString> updateLocalApplication(const PageContext& page, const PageRequest& request)
{
    page.tools->updateLocalApplication(request.object("tool"));
    return PageAnswer::done();
}

Result<QString> openUserVmOptionsFile(const PageContext& page, const PageRequest& request)
{
    // The method's name is also in the list of opensOnDesktop, so this handler has to work when
    // run on a worker.
    return PageAnswer::after(page.tools->openUserVmOptionsFile(request.object("tool")));
}

Result<QString> applySettingsModel(const PageContext& page, const PageRequest& request)
{
    // Reads the same two members as saveChannelSettings but ends in a different manager call, so
    // the two requests are not interchangeable.
    page.tools->applySettingsModel(request.object("tool"), request.object("settings"));
    return PageAnswer::done();
}

Result<QString> saveChannelSettings(const PageContext& page, const PageRequest& request)
{
    page.tools->saveChannelSettings(request.object("tool"), request.object("settings"));
    return PageAnswer::done();
}

} // namespace

QVector<PageMethods::Entry> PageMethods::toolMethods()
{
    // A handler can be reached only through an entry here. The name acceptLAAndInstallApplication
    // is the only one that differs from its function's, and it is the quoted form that the page
    // has to send.
    return {
        { "getApplicationStatuses", getApplicationStatuses },
        { "updateAllInstalledApplications", updateAllInstalledApplications },
        { "updateFeed", updateFeed },
        { "getOldVersions", getOldVersions },
        { "purgeOldVersions", purgeOldVersions },
        { "installApplication", installApplication },
        { "uninstallApplication", uninstallApplication },
        { "acceptLAAndInstallApplication", acceptLicenseAgreementAndInstall },
        { "activateApplication", activateApplication },
        { "updateApplication", updateApplication },
        { "rollbackApplication", rollbackApplication },
        { "downgradeApplication", downgradeApplication },
        { "renameApplication", renameApplication },
        { "skipUpdate", skipUpdate },
        { "installDriftel", installDriftel },
        { "reorderLocalTools", reorderLocalTools },
        { "reorderManuallyInstalledTools", reorderManuallyInstalledTools },
        { "reorderSubitems", reorderSubitems },
        { "updateLocalApplication", updateLocalApplication },
        { "openUserVmOptionsFile", openUserVmOptionsFile },
        { "applySettingsModel", applySettingsModel },
        { "saveChannelSettings", saveChannelSettings },
    };
}
