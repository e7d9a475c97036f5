/*
 * Holds the conditions that decide whether a feed entry counts as an update for one channel. A
 * filter is built from a feed item, a local item or settings JSON, changed through the update,
 * toggle and skip methods, and written back through the two JSON methods. Quality, major version
 * and branch are optional, so an unset condition can be told apart from an empty value.
 */
#pragma once

#include "feeds/ApplicationMajorVersion.h"
#include "feeds/ApplicationQuality.h"
#include "feeds/RemoteFeedItem.h"
#include "foundation/Result.h"

#include <QDebug>
#include <QJsonObject>
#include <QStringList>

#include <optional>

class LocalFeedItem;

// The update filter of one installed channel, stored as the member "filter"
// of the channel's settings.
class LocalApplicationsFilter {
public:
    // accept() hands these values out as a plain int, so the numbers must stay in step with the
    // ones listed at its declaration.
    enum Decision {
        ACCEPTED = 0,
        SKIPPED = 1,
        REJECTED = 2,
    };

    // With no argument this is also the default constructor: the application type is a null
    // string, the three optionals are unset and the skipped list is empty.
    explicit LocalApplicationsFilter(const QString& applicationType = QString());

    // 0 accepted, 1 skipped by the user, 2 not for this channel.
    int accept(const RemoteFeedItem& entry) const;

    static LocalApplicationsFilter fromFeedItem(const RemoteFeedItem& entry);
    static LocalApplicationsFilter fromFeedItem(const LocalFeedItem& item);
    static Result<LocalApplicationsFilter> fromSettingsJSON(const QJsonObject& settings);

    QJsonObject toJSON() const;
    QJsonObject updateFilterSettingsJSON(const QJsonObject& settings) const;

    std::optional<ApplicationQuality> quality() const { return m_quality; }
    std::optional<ApplicationMajorVersion> majorVersion() const { return m_majorVersion; }
    std::optional<QString> branch() const { return m_branch; }
    QString applicationType() const { return m_applicationType; }
    QStringList skippedUpdates() const { return m_skipped; }

    void updateQuality(const ApplicationQuality& quality);
    void updateApplicationType(const QString& applicationType);
    void toggleVersionFilter(const ApplicationMajorVersion& majorVersion);
    void skipUpdate(const QString& build);

private:
    QString m_applicationType;
    std::optional<ApplicationQuality> m_quality;
    std::optional<ApplicationMajorVersion> m_majorVersion;
    std::optional<QString> m_branch;
    QStringList m_skipped;
};

QDebug operator<<(QDebug debug, const LocalApplicationsFilter& filter);
