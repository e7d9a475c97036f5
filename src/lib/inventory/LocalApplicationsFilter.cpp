/*
 * Holds the criteria that a feed entry is checked against: an application type and, when set, a
 * quality, a major version, a branch and a list of skipped builds. A filter is built from a type,
 * from an existing item or from settings JSON, and accept() then sorts entries into accepted,
 * skipped or rejected. updateFilterSettingsJSON() writes the criteria under the key that
 * fromSettingsJSON() reads, so a filter can be stored and restored. A criterion that is not set
 * restricts nothing and is left out of the JSON.
 */
#include "inventory/LocalApplicationsFilter.h"

#include "inventory/LocalFeedItem.h"

#include <QDateTime>
#include <QJsonArray>

namespace {
const QString FILTER_KEY = QStringLiteral("filter");
const QString APPLICATION_TYPE_KEY = QStringLiteral("application_type");
const QString QUALITY_FILTER_KEY = QStringLiteral("quality_filter");
const QString VERSION_FILTER_KEY = QStringLiteral("version_filter");
const QString BRANCH_FILTER_KEY = QStringLiteral("branch_filter");
const QString BRANCH_KEY = QStringLiteral("branch");
const QString SKIPPED_FILTER_KEY = QStringLiteral("skipped_filter");
} // namespace

LocalApplicationsFilter::LocalApplicationsFilter(const QString& applicationType)
    : m_applicationType(applicationType)
{
}

int LocalApplicationsFilter::accept(const RemoteFeedItem& entry) const
{
    // An entry of another type still passes when it lists this type among those it supersedes.
    if (entry.getApplicationType() != m_applicationType && !entry.getSupersededTypes().contains(m_applicationType))
        return REJECTED;
    // The quality is an upper bound on the order, not an exact match: with a filter of order 2,
    // entries of order 1 and 2 pass and one of order 3 is rejected.
    if (m_quality.has_value() && m_quality->getQualityOrder() < entry.qualityOrder())
        return REJECTED;
    if (m_majorVersion.has_value() && m_majorVersion->getVersionOrder() != entry.versionOrder())
        return REJECTED;
    // Once a branch is set, an entry that names no branch is rejected too.
    if (m_branch.has_value()) {
        const std::optional<QString> branch = entry.branch();
        if (!branch.has_value() || *branch != *m_branch)
            return REJECTED;
    }
    const std::optional<QDateTime> expires = entry.getExpirationDate();
    if (expires.has_value() && *expires < QDateTime::currentDateTime())
        return REJECTED;
    // Checked last, so SKIPPED means that the entry meets every other criterion; a skipped build
    // that has also expired is REJECTED.
    if (m_skipped.contains(entry.getBuild()))
        return SKIPPED;
    return ACCEPTED;
}

// Major version and skipped builds stay unset, so entries of other major versions pass the new
// filter.
LocalApplicationsFilter LocalApplicationsFilter::fromFeedItem(const RemoteFeedItem& entry)
{
    LocalApplicationsFilter filter(entry.getApplicationType());
    filter.m_branch = entry.branch();
    filter.m_quality = entry.quality();
    return filter;
}

LocalApplicationsFilter LocalApplicationsFilter::fromFeedItem(const LocalFeedItem& item) { return fromFeedItem(item.getFeedItem()); }

Result<LocalApplicationsFilter> LocalApplicationsFilter::fromSettingsJSON(const QJsonObject& settings)
{
    const QJsonObject object = settings.value(FILTER_KEY).toObject();
    // A missing key, a value that is no object and an empty object all end here, as toObject()
    // gives an empty object for each.
    if (object.isEmpty())
        return errorResult("No settings were found");
    const QString applicationType = object.value(APPLICATION_TYPE_KEY).toString();
    if (applicationType.isEmpty())
        return errorResult("Cannot read application type from data");

    LocalApplicationsFilter filter(applicationType);
    const QJsonValue quality = object.value(QUALITY_FILTER_KEY);
    if (quality.isObject()) {
        const ApplicationQuality value(quality.toObject());
        // An invalid quality or version is dropped and the rest of the filter still loads; only a
        // missing type fails the whole read.
        if (value.isValid())
            filter.m_quality = value;
    }
    const QJsonValue version = object.value(VERSION_FILTER_KEY);
    if (version.isObject()) {
        const ApplicationMajorVersion value(version.toObject());
        if (value.isValid())
            filter.m_majorVersion = value;
    }
    const QJsonValue skipped = object.value(SKIPPED_FILTER_KEY);
    if (skipped.isArray()) {
        for (const QJsonValue build : skipped.toArray())
            filter.m_skipped << build.toString();
    }
    const QJsonValue branch = object.value(BRANCH_FILTER_KEY);
    if (branch.isObject())
        filter.m_branch = branch.toObject().value(BRANCH_KEY).toString();
    return valueResult(filter);
}

// Gives the bare criteria; fromSettingsJSON() expects them wrapped as updateFilterSettingsJSON()
// does.
QJsonObject LocalApplicationsFilter::toJSON() const
{
    QJsonObject object;
    object.insert(APPLICATION_TYPE_KEY, m_applicationType);
    if (m_quality.has_value())
        object.insert(QUALITY_FILTER_KEY, m_quality->toJson());
    if (m_majorVersion.has_value())
        object.insert(VERSION_FILTER_KEY, m_majorVersion->toJson());
    if (m_branch.has_value())
        object.insert(BRANCH_FILTER_KEY, QJsonObject { { BRANCH_KEY, *m_branch } });
    if (!m_skipped.isEmpty())
        object.insert(SKIPPED_FILTER_KEY, QJsonArray::fromStringList(m_skipped));
    return object;
}

QJsonObject LocalApplicationsFilter::updateFilterSettingsJSON(const QJsonObject& settings) const
{
    // Works on a copy: the other settings are kept, and an earlier filter is replaced as a whole,
    // not merged.
    QJsonObject updated = settings;
    updated.insert(FILTER_KEY, toJSON());
    return updated;
}

void LocalApplicationsFilter::updateQuality(const ApplicationQuality& quality) { m_quality = quality; }

void LocalApplicationsFilter::updateApplicationType(const QString& applicationType) { m_applicationType = applicationType; }

void LocalApplicationsFilter::toggleVersionFilter(const ApplicationMajorVersion& majorVersion)
{
    // A version already held is cleared whatever the argument: with 1 held, a call with 2 clears
    // the filter, and a second call with 2 sets it.
    if (m_majorVersion.has_value())
        m_majorVersion = std::nullopt;
    else
        m_majorVersion = majorVersion;
}

void LocalApplicationsFilter::skipUpdate(const QString& build) { m_skipped.append(build); }

QDebug operator<<(QDebug debug, const LocalApplicationsFilter& filter)
{
    debug << "filter: ";
    if (filter.quality().has_value())
        debug << "quality:" << *filter.quality();
    if (filter.majorVersion().has_value())
        debug << "major:" << *filter.majorVersion();
    if (!filter.skippedUpdates().isEmpty())
        debug << "skipped:" << filter.skippedUpdates();
    return debug;
}
