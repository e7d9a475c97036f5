/*
 * Starts an installed tool in three ways: by itself, on a recent project, or for an activation
 * URL. Each way picks the tool from a copy of the model on the calling thread, tells the user when
 * there is none, and leaves the launch to a worker thread, where an ApplicationRunAction does it.
 * Launch errors therefore reach the user through reportStartFailure and not through a return
 * value. Only the URL way claims the tool's channel first. The workers use this object, so it must
 * outlive them.
 */
#include "manager/ToolActivation.h"

#include "account/StatisticsManager.h"
#include "feeds/RemoteFeedItem.h"
#include "foundation/ActionProgress.h"
#include "foundation/FileUtils.h"
#include "foundation/LogText.h"
#include "foundation/Notifications.h"
#include "foundation/SettingsManager.h"
#include "foundation/WorkerThread.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelHolder.h"
#include "packages/ApplicationPendingActions.h"
#include "packages/ApplicationRunAction.h"
#include "packages/LocalApplications.h"
#include "toolconfig/OpenItem.h"
#include "toolconfig/Project.h"
#include "toolconfig/ProjectsManager.h"
#include "toolconfig/VcsInfo.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace {

QString compactJson(const QJsonObject& object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

void reportStartFailure(Notifications* notifications, const LocalFeedItem& tool, const QString& what, const QString& error)
{
    // Both texts are masked because either can hold an activation URL: startFromProtocol passes
    // the URL itself as what, and an error may quote it.
    qWarning().noquote() << "Application failed to start:" << hideUrlQuery(what) << "Error:" << hideUrlQuery(error);
    notifications->showErrorMessage(hideUrlQuery(
        QStringLiteral("Cannot start ") + tool.getFeedItem().getPresentableFullNameAndVersion() + QStringLiteral(": ") + error));
}

// The address as people read it, in a message: its escapes decoded ("my
// folder", not "my%20folder"), then its values masked as the log masks them
// (they may be sign-in codes; decoded, an escaped "?" starts a query), on
// one line.
QString shownAddress(const QString& url)
{
    // Control characters are escaped last because decoding can create them: "%0A" becomes a line
    // break only after fromPercentEncoding.
    return escapeControlCharacters(hideUrlQuery(QUrl::fromPercentEncoding(url.trimmed().toUtf8())));
}

// The first label of the URL's host, which names the tool.
Result<QString> getHost(const QString& url)
{
    const QUrl parsed(url.trimmed(), QUrl::TolerantMode);
    if (!parsed.isValid())
        return errorResult(QStringLiteral("Incorrect activation URL: ") + hideUrlQuery(url));
    // A host "tool.example" gives "tool". split returns at least one part even for an empty host,
    // so first() has an element and the answer is then an empty string.
    return valueResult(parsed.host(QUrl::FullyDecoded).split(QLatin1Char('.')).first());
}

// How a repository address is reached, for the statistics.
QString getProtocol(const QString& repository)
{
    if (repository.isEmpty())
        return QStringLiteral("empty url");
    if (repository.startsWith(QLatin1String("git@")))
        return QStringLiteral("ssh");
    if (repository.startsWith(QLatin1String("https://")))
        return QStringLiteral("https");
    return QStringLiteral("unknown");
}

bool listsHost(const LocalFeedItem& item, const QString& host)
{
    // QUrl gives the host in lower case while a feed may spell it with capitals, hence the
    // comparison without case. Entries that are not strings are passed over.
    for (const QJsonValue value : item.getFeedItem().getActivationHosts()) {
        if (value.isString() && value.toString().compare(host, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

ToolActivation::ToolActivation(const Dependencies& dependencies)
    : m_actions(dependencies.actions)
    , m_localApplications(dependencies.localApplications)
    , m_settingsManager(dependencies.settingsManager)
    , m_projectsManager(dependencies.projectsManager)
    , m_statistics(dependencies.statistics)
{
}

// The lookup has two stages: tool selects the entry in the model, and item selects the build
// within that entry. The returned result covers the lookup and the trust check, not the launch.
Result<void> ToolActivation::activateApplication(const QJsonObject& tool, const QJsonObject& item)
{
    const ApplicationManagerModel model = m_actions.modelHolder()->modelCopy();
    const std::optional<ApplicationManagerModelLocalEntry> entry = model.findLocalEntry(tool);
    if (!entry.has_value()) {
        qCritical().noquote() << "LocalEntry not found for " + compactJson(tool);
        m_actions.notifications()->showErrorMessage(QStringLiteral("LocalEntry not found"));
        return errorResult("LocalEntry not found");
    }
    const std::optional<LocalFeedItem> activateItem = entry->findActivateItem(item);
    if (!activateItem.has_value()) {
        qCritical().noquote() << "LocalItem not found for LocalEntry" << compactJson(item);
        m_actions.notifications()->showErrorMessage(QStringLiteral("LocalItem not found"));
        return errorResult("LocalItem not found");
    }
    // Checked here and not on the worker, so that the caller gets the refusal as a result. The
    // action made for the check is deleted at the end of the statement, and startTool makes its
    // own.
    if (activateItem->isInstalled()) {
        const Result<void> trusted = std::unique_ptr<ApplicationRunAction>(m_localApplications->run(*activateItem))->checkTrusted();
        if (!trusted.ok) {
            reportStartFailure(m_actions.notifications(), *activateItem, activateItem->toDebugString(), trusted.error);
            return trusted;
        }
    }
    qInfo().noquote() << "Action: Start " + activateItem->toDebugString();
    // Although this is a reference, the lambda's capture by value copies the item itself, so the
    // worker does not depend on activateItem, which ends with this call.
    const LocalFeedItem& started = *activateItem;
    WorkerThread::runInThread([this, started]() { startTool(started); });
    return valueResult();
}

void ToolActivation::startTool(const LocalFeedItem& item)
{
    const std::unique_ptr<ApplicationRunAction> action(m_localApplications->run(item));
    const Result<void> result = action->startActivateFrame();
    if (result.ok)
        qInfo() << "Application started:" << item;
    else
        reportStartFailure(m_actions.notifications(), item, item.toDebugString(), result.error);
}

void ToolActivation::openProject(const QJsonObject& project, const QJsonObject& item)
{
    const ApplicationManagerModel model = m_actions.modelHolder()->modelCopy();
    const std::optional<ApplicationManagerModelProjectEntry> entry = model.findProjectEntry(project);
    if (!entry.has_value()) {
        qCritical().noquote() << "Failed to find recent project in the model: " + compactJson(project);
        m_actions.notifications()->showErrorMessage(QStringLiteral("Failed to find recent project in the model"));
        return;
    }
    const Project found = entry->getProject();
    const QString path = found.getFullPath();
    // Tested before any tool is looked up, so a project whose directory is missing, perhaps for a
    // while, keeps its default tool in the settings.
    if (!QFileInfo::exists(path)) {
        qCritical().noquote() << "Project doesn't exist" << path;
        m_actions.notifications()->showErrorMessage(QStringLiteral("Project ") + path + QStringLiteral(" doesn't exist"));
        return;
    }

    const QJsonObject feedItem = item.value(QStringLiteral("feed_item")).toObject();
    const QString applicationType = feedItem.value(QStringLiteral("id")).toString();
    const QString channelId = feedItem.value(QStringLiteral("channel_id")).toString();
    std::optional<LocalFeedItem> tool;
    // The model is asked for the exact type and channel. Failing that, the locally detected
    // applications are searched by type alone.
    const std::optional<ApplicationManagerModelLocalEntry> chosen = model.findLocalEntry(applicationType, channelId);
    if (chosen.has_value())
        tool = chosen->getLocalItem();
    else
        tool = findVsFeedItem(m_localApplications->getLocalDetectedFeed(), applicationType);

    if (!tool.has_value()) {
        // The chosen tool is gone: it is no longer the project's default.
        m_settingsManager->updateSettings([path](SelfSettings& settings) { settings.removeDefaultOpenItem(path); });
        // Replacements are tried in order: first an item that dominates the chosen type, then the
        // tools that the project itself lists.
        const QList<LocalFeedItem> dominators = findDominatingActivationItem(model.getLocalItems(), applicationType);
        if (!dominators.isEmpty())
            tool = dominators.first();
        const QList<OpenItem> openItems = found.openItems();
        // Does not run at all when a dominating item was found, and otherwise stops at the first
        // listed tool that the model has. With none, tool stays empty and the user is told below.
        for (int i = 0; !tool.has_value() && i < openItems.size(); ++i) {
            const OpenItem& openItem = openItems.at(i);
            const std::optional<ApplicationManagerModelLocalEntry> installed
                = model.findLocalEntry(openItem.getApplicationType(), openItem.getChannelId());
            if (installed.has_value())
                tool = installed->getLocalItem();
        }
    }
    if (!tool.has_value()) {
        qCritical().noquote() << "Failed to find activate item for recent project in the model: " + compactJson(project);
        m_actions.notifications()->showErrorMessage(QStringLiteral("Failed to find activate item for recent project in the model"));
        return;
    }
    qInfo().noquote() << "Action: Open Project " + path << tool->toDebugString();
    // A copy for the worker, which goes on after the model copy and the optional are gone.
    const LocalFeedItem started = *tool;
    WorkerThread::runInThread([this, started, path]() { startProject(started, path); });
}

void ToolActivation::startProject(const LocalFeedItem& tool, const QString& path)
{
    const std::unique_ptr<ApplicationRunAction> action(m_localApplications->run(tool));
    const Result<void> result = action->startActivateProject(path);
    if (result.ok)
        qInfo().noquote() << "Application started:" << path;
    else
        reportStartFailure(m_actions.notifications(), tool, path, result.error);
}

QList<LocalFeedItem> ToolActivation::findDominatingActivationItem(const QList<LocalFeedItem>& items, const QString& applicationType)
{
    return findDominatingActivationItems(items, applicationType);
}

Result<LocalFeedItem> ToolActivation::getActivateApplicationByURL(const QString& url, const QString& host, const QString& project) const
{
    const ApplicationManagerModel model = m_actions.modelHolder()->modelCopy();
    QList<LocalFeedItem> candidates;
    // Several projects can share a name, so each one's default tool is added, in the model's
    // order. A default that is no longer in the model is left out.
    if (!project.isEmpty()) {
        // The default tools of the projects of that name come first.
        for (const ApplicationManagerModelProjectEntry& entry : model.getProjectEntries()) {
            const Project candidateProject = entry.getProject();
            if (candidateProject.getName() != project)
                continue;
            const QJsonObject key = candidateProject.getDefaultOpenItemKey();
            const std::optional<ApplicationManagerModelLocalEntry> tool = model.findLocalEntry(
                key.value(QStringLiteral("application_id")).toString(), key.value(QStringLiteral("channel_id")).toString());
            if (tool.has_value())
                candidates.append(tool->getLocalItem());
        }
    }
    // The order of the list is the order of preference. A default tool that was added above
    // appears a second time here, which does no harm as the search stops at the first match.
    candidates.append(model.getLocalItems());

    std::optional<LocalFeedItem> found;
    for (const LocalFeedItem& candidate : candidates) {
        // A project's default tool must list the host as well; one that does not is passed over
        // for the next candidate.
        if (listsHost(candidate, host)) {
            found = candidate;
            break;
        }
    }
    // Past this check candidates holds at least the item found, so first() below has an element to
    // return.
    if (!found.has_value())
        return errorResult(QStringLiteral("No installed application found for host '") + host + QLatin1Char('\''));
    qDebug().noquote() << "For URL " + hideUrlQuery(url) + " found: " + found->toDebugString();
    // The project's own default tool wins even over a dominating one.
    if (!project.isEmpty() && *found == candidates.first())
        return valueResult(*found);
    // From here the match matters for its application type: an item that dominates this type is
    // preferred, and the match itself is used when there is none.
    const QList<LocalFeedItem> dominators = findDominatingActivationItem(candidates, found->getApplicationType());
    if (!dominators.isEmpty()) {
        qDebug().noquote() << "Found dominator " + dominators.first().toDebugString();
        return valueResult(dominators.first());
    }
    return valueResult(*found);
}

void ToolActivation::activateProtocol(const QString& url) const
{
    // The address's values may be sign-in codes or tokens: the log and the
    // user's messages show it masked.
    const QString shownUrl = hideUrlQuery(url);
    qInfo().noquote() << "Action: Activate URL " + shownUrl;
    const QUrl parsed(url.trimmed(), QUrl::TolerantMode);
    if (!parsed.isValid()) {
        qInfo().noquote() << "Invalid URL " + shownUrl << "Give up";
        m_actions.notifications()->showErrorMessage(QStringLiteral("Failed to find application to URL: ") + shownAddress(url));
        return;
    }
    const QUrlQuery query(parsed);
    const QString project = query.queryItemValue(QStringLiteral("project"));
    const QString repositoryKey = QStringLiteral("checkout.repo");
    const QString repository = query.queryItemValue(repositoryKey);
    // getHost parses the same trimmed text in the same mode, so after the validity check above it
    // cannot fail and its value is taken without testing ok.
    const QString host = getHost(url).value;
    const Result<LocalFeedItem> chosen = getActivateApplicationByURL(url, host, project);
    if (!chosen.ok) {
        qWarning().noquote() << "Failed to select application to activate" << shownUrl << hideUrlQuery(chosen.error);
        // The two flags are the ones startFromProtocol reports, whether the launch worked and
        // whether a local project was found, so both are false. This failure is counted even for a
        // URL without a repository, whose protocol is then "empty url".
        m_statistics->event_ExtensionUsage(host, getProtocol(repository), false, false);
        m_actions.notifications()->showErrorMessage(
            QStringLiteral("Failed to find application for URL: ") + shownAddress(url) + QStringLiteral(". ") + chosen.error);
        return;
    }
    // Taken before the worker exists, so a second URL for the same channel is turned away until
    // the first launch is over and its progress is deleted.
    const std::optional<ActionProgress*> progress
        = m_actions.pendingActions()->subscribe(chosen.value, QStringLiteral("Activating\u2026"), ActionProgress::HIDDEN, true);
    if (!progress.has_value()) {
        const QString message = QStringLiteral("Protocol activation failed for ")
            + chosen.value.getFeedItem().getPresentableFullNameAndVersion()
            + QStringLiteral(". Another action is running for the same channel and application.");
        qCritical().noquote() << message;
        m_actions.notifications()->showErrorMessage(message);
        return;
    }
    const LocalFeedItem item = chosen.value;
    // Asked separately because the value is empty both for a missing key and for "checkout.repo=".
    // Only the second counts as having a repository and is reported to the statistics after the
    // launch.
    const bool hasRepository = query.hasQueryItem(repositoryKey);
    ActionProgress* claimed = *progress;
    WorkerThread::runInThread([this, item, url, host, hasRepository, repository, claimed]() {
        // Returns after a failed launch too, so the channel is given up either way. deleteLater
        // leaves the deletion to the thread the progress lives in, as a QObject must not be
        // deleted from another one while events may be pending.
        startFromProtocol(item, url, host, hasRepository, repository);
        // Its destruction frees the channel.
        claimed->deleteLater();
    });
}

void ToolActivation::startFromProtocol(
    const LocalFeedItem& item, const QString& url, const QString& host, bool hasRepository, const QString& repository) const
{
    std::unique_ptr<ApplicationRunAction> action(m_localApplications->run(item));
    Result<void> started;
    if (hasRepository) {
        // When a known project belongs to the repository, the tool opens that project's directory
        // and the URL is not passed on. Otherwise the tool receives the whole URL and handles the
        // repository itself.
        const std::optional<Project> project = m_projectsManager->getProjectByVcsInfo(VcsInfo(repository));
        const QString protocol = getProtocol(repository);
        started = project.has_value() ? action->startActivateProject(project->getFullPath()) : action->startActivateProtocol(url);
        // Comes after the launch because it reports the outcome, and only for URLs that name a
        // repository.
        m_statistics->event_ExtensionUsage(host, protocol, started.ok, project.has_value());
    } else {
        started = action->startActivateProtocol(url);
    }
    // The action is deleted before the outcome is reported; started is a value of its own and
    // stays usable.
    action.reset();
    if (started.ok)
        qInfo().noquote() << "Application started:" << hideUrlQuery(url);
    else
        reportStartFailure(m_actions.notifications(), item, url, started.error);
}
