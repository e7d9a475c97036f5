#pragma once

#include "inventory/LocalFeedItem.h"

#include <QJsonObject>
#include <QString>

#include <functional>

// The channel-settings member "active-application" by which older versions
// chose a channel's active build: an ordered "builds" list, preferred first.
// Read only to carry it over into the channel's history.
class LocalApplicationsActiveTracker {
public:
    static const QString ELEMENT_NAME;
    static const QString BUILDS;

    LocalApplicationsActiveTracker() = default;
    // Takes the "active-application" object itself.
    explicit LocalApplicationsActiveTracker(const QJsonObject& tracker);

    static LocalApplicationsActiveTracker fromSettings(const QJsonObject& channelSettings);
    QJsonObject getJson() const { return m_tracker; }
    void updateSettings(QJsonObject& channelSettings) const;

    // less(a, b): listed builds first, in list order; the rest newest first.
    std::function<bool(const LocalFeedItem&, const LocalFeedItem&)> getInstallHistoryComparator() const;

private:
    QJsonObject m_tracker;
};
