/*
 * Chooses the build the program should update to and describes that choice as JSON for the page.
 * compute takes one copy of the feed and the current filter settings, lets selectNextUpdate pick
 * the build and filterOptionsJSON list the quality levels, and returns both in one decision. It
 * stores nothing between calls, so a changed feed or setting takes effect only when compute runs
 * again.
 */
#include "manager/UpdateManagerLocalApplicationsFilter.h"

#include "feeds/Capabilities.h"
#include "feeds/RemoteApplicationsAccess.h"
#include "foundation/Build.h"
#include "foundation/SelfSettingsAccess.h"
#include "foundation/Version.h"
#include "manager/UpdateManager.h"

#include <QDebug>
#include <QJsonArray>
#include <QMap>

#include <algorithm>

namespace {

// An entry with a branch is only taken when that very branch is asked for,
// and an entry without one only while no branch is asked for.
bool branchAccepted(const RemoteFeedItem& entry, const std::optional<QString>& wanted)
{
    const std::optional<QString> branch = entry.branch();
    if (!wanted.has_value())
        return !branch.has_value();
    return branch.has_value() && *branch == *wanted;
}

} // namespace

UpdateManagerLocalApplicationsFilter::UpdateManagerLocalApplicationsFilter(
    RemoteApplicationsAccess* remoteFeed, SelfSettingsAccess* settings, Capabilities* capabilities, const QString& currentVersion)
    : m_remoteFeed(remoteFeed)
    , m_settings(settings)
    , m_capabilities(capabilities)
    , m_currentVersion(currentVersion)
{
}

UpdateManagerDecision UpdateManagerLocalApplicationsFilter::compute() const
{
    const QList<RemoteFeedItem> feed = m_remoteFeed->getRemoteFeed();
    const UpdateManagerFilter filter = m_settings->getSettings().getAmbrelUpdatesFilter();

    UpdateManagerDecision decision;
    decision.update = selectNextUpdate(m_currentVersion, feed, filter);
    QJsonObject& status = decision.status;
    status.insert(QStringLiteral("updateAvailable"), decision.update.has_value());
    QJsonArray issues;
    // latestVersion and whats_new exist only when there is an update, while compatibility_issues
    // is present in both cases, if need be as an empty array. Issues found here are reported but
    // do not withdraw the update.
    if (decision.update.has_value()) {
        const RemoteFeedItem& entry = *decision.update;
        status.insert(QStringLiteral("latestVersion"), entry.getBuild());
        status.insert(QStringLiteral("whats_new"), entry.getWhatsNewNode());
        issues = QJsonArray::fromStringList(m_capabilities->checkCompatibilityIssues(entry));
    }
    status.insert(QStringLiteral("compatibility_issues"), issues);
    status.insert(QStringLiteral("current_version"), Build::Version);
    status.insert(QStringLiteral("filter_options"), filterOptionsJSON(feed));
    return decision;
}

// With current version 2.3, a quality limit of 20 and no branch wanted, take the entries 2.5 at
// order 30, 2.4 at order 10 and 2.2 at order 10. The limit drops 2.5, sorting puts 2.4 first, and
// 2.4 is newer than 2.3, so it is returned.
std::optional<RemoteFeedItem> selectNextUpdate(
    const QString& currentVersion, const QList<RemoteFeedItem>& feed, const UpdateManagerFilter& filter)
{
    QList<RemoteFeedItem> candidates;
    for (const RemoteFeedItem& entry : feed) {
        if (UpdateManager::isSelf(entry.getApplicationType()) && entry.qualityOrder() <= filter.qualityOrderLimit
            && branchAccepted(entry, filter.branch))
            candidates.append(entry);
    }
    if (candidates.isEmpty()) {
        qInfo() << "Selected Ambrel update: <NONE>";
        return {};
    }
    // The code below relies on compareByVersion putting the newest build first. The sort is
    // stable, so entries that compare equal keep their feed order and the earlier one wins.
    std::stable_sort(candidates.begin(), candidates.end(), &RemoteFeedItem::compareByVersion);
    const RemoteFeedItem& newest = candidates.first();
    // Checking the first candidate is enough, as the others are no newer. An equal version counts
    // as no update, which keeps the program from reinstalling the build it runs.
    if (Version(newest.getBuild()) <= Version(currentVersion)) {
        qInfo().noquote() << "Selected Ambrel update is older than current: " + newest.getBuild() + " => NO UPDATE";
        return {};
    }
    qInfo().noquote() << "Selected Ambrel update: " + newest.getBuild();
    return newest;
}

QJsonObject filterOptionsJSON(const QList<RemoteFeedItem>& feed)
{
    // The map sorts the levels by order and keeps one node for each, the last one inserted.
    // Entries with orders 20, 10 and 20 give two levels: 10, then 20 with the third entry's node.
    // The current filter is not applied, so levels above its limit are listed too.
    QMap<int, QJsonObject> levels;
    for (const RemoteFeedItem& entry : feed) {
        if (UpdateManager::isSelf(entry.getApplicationType()))
            levels.insert(entry.qualityOrder(), entry.qualityNode());
    }
    QJsonArray array;
    for (const QJsonObject& level : levels)
        array.append(level);
    return QJsonObject { { QStringLiteral("quality"), QJsonObject { { QStringLiteral("levels"), array } } } };
}
