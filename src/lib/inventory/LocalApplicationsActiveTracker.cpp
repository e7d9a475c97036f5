/*
 * Takes an ordered build list out of a channel's settings, can put it back unchanged, and makes a
 * sort order from it.
 */
#include "inventory/LocalApplicationsActiveTracker.h"

#include <QJsonArray>
#include <QStringList>

const QString LocalApplicationsActiveTracker::ELEMENT_NAME = QStringLiteral("active-application");
const QString LocalApplicationsActiveTracker::BUILDS = QStringLiteral("builds");

LocalApplicationsActiveTracker::LocalApplicationsActiveTracker(const QJsonObject& tracker)
    : m_tracker(tracker)
{
}

LocalApplicationsActiveTracker LocalApplicationsActiveTracker::fromSettings(const QJsonObject& channelSettings)
{
    // A missing member gives an empty object and so an empty list; the comparator then orders by
    // compareByVersion() alone.
    return LocalApplicationsActiveTracker(channelSettings.value(ELEMENT_NAME).toObject());
}

void LocalApplicationsActiveTracker::updateSettings(QJsonObject& channelSettings) const { channelSettings.insert(ELEMENT_NAME, m_tracker); }

std::function<bool(const LocalFeedItem&, const LocalFeedItem&)> LocalApplicationsActiveTracker::getInstallHistoryComparator() const
{
    QStringList builds;
    const QJsonArray array = m_tracker.value(BUILDS).toArray();
    for (const QJsonValue& build : array)
        builds.append(build.toString());
    // The list is captured by value, so the comparator stays usable after the tracker is gone.
    return [builds](const LocalFeedItem& a, const LocalFeedItem& b) {
        const QString aBuild = a.getBuild();
        const QString bBuild = b.getBuild();
        // Equal builds must not count as less than each other, since sorting needs a strict order.
        if (aBuild == bBuild)
            return false;
        // With the list B, A and the installed builds A, B, C the indexes are 1, 0 and -1, which
        // sorts them as B, A, C.
        const int aIndex = builds.indexOf(aBuild);
        const int bIndex = builds.indexOf(bBuild);
        if (aIndex < 0 && bIndex < 0)
            return LocalFeedItem::compareByVersion(a, b);
        if (aIndex >= 0 && bIndex >= 0)
            return aIndex < bIndex;
        return aIndex >= 0;
    };
}
