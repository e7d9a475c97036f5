/*
 * Tests which feed entries a filter lets through and how it is stored in the settings. accept
 * answers 0 for a matching entry, 1 for a matching build the user skipped and 2 for one that does
 * not match. Filters are made from a feed item, from stored settings or from a bare type, then
 * changed by toggling a version or skipping a build, and judged by what accept and toJSON return.
 */
#include "inventory/LocalApplicationsFilter.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>

namespace {

QJsonObject quality(int order) { return QJsonObject { { "name", "Q" }, { "order_value", order }, { "description", "d" } }; }

// Builds an entry that has type, quality and major version. The keys in extra are inserted last,
// so they add to the defaults or replace them.
RemoteFeedItem feedEntry(const QString& id, const QString& build, int qualityOrder, int majorOrder, const QJsonObject& extra = {})
{
    QJsonObject object { { "id", id }, { "version", build }, { "build", build }, { "package", QJsonObject { { "type", "tar.gz" } } },
        { "quality", quality(qualityOrder) }, { "major_version", QJsonObject { { "name", "2019.3" }, { "order_value", majorOrder } } } };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return RemoteFeedItem(object);
}

} // namespace

TEST(LocalApplicationsFilter, AcceptDecisions)
{
    // Takes the type T and quality order 10000 as the limit from the item, but not its major
    // version: the toggle below would otherwise remove the version filter, and the row with
    // version 201 would pass.
    LocalApplicationsFilter filter = LocalApplicationsFilter::fromFeedItem(feedEntry("T", "1", 10000, 193));
    filter.toggleVersionFilter(ApplicationMajorVersion(QJsonObject { { "name", "2019.3" }, { "order_value", 193 } }));
    filter.skipUpdate(QStringLiteral("5"));

    // A full day on either side of now keeps the expiry rows independent of how long the test
    // runs.
    const QString past = QDateTime::currentDateTimeUtc().addDays(-1).toString(Qt::ISODateWithMs);
    const QString future = QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODateWithMs);
    const QJsonObject supersedes { { "supersedes", QJsonArray { QJsonObject { { "id", "T" } } } } };
    struct Row {
        const char* what;
        RemoteFeedItem entry;
        int expected;
    };
    // A mismatch outranks a skip: build 5 gives 1 at quality 100, but 2 at quality 20000 or once
    // expired. The quality limit is inclusive, so 10000 passes and 10001 does not. Missing quality
    // and an expiry that cannot be read do not count against an entry, and another type passes if
    // it supersedes T.
    const Row rows[] = {
        { "same type, quality at the limit", feedEntry("T", "2", 10000, 193), 0 },
        { "quality above the limit", feedEntry("T", "2", 10001, 193), 2 },
        { "no quality object",
            RemoteFeedItem(QJsonObject { { "id", "T" }, { "build", "2" }, { "major_version", QJsonObject { { "order_value", 193 } } } }),
            0 },
        { "other major version", feedEntry("T", "2", 100, 201), 2 },
        { "other type", feedEntry("U", "2", 100, 193), 2 },
        { "superseding type", feedEntry("U", "2", 100, 193, supersedes), 0 },
        { "skipped", feedEntry("T", "5", 100, 193), 1 },
        { "skipped but too unstable", feedEntry("T", "5", 20000, 193), 2 },
        { "skipped and expired", feedEntry("T", "5", 100, 193, { { "expires", past } }), 2 },
        { "expires later", feedEntry("T", "2", 100, 193, { { "expires", future } }), 0 },
        { "unreadable expiry", feedEntry("T", "2", 100, 193, { { "expires", "soon" } }), 0 },
    };
    for (const Row& row : rows)
        EXPECT_EQ(filter.accept(row.entry), row.expected) << row.what;
}

TEST(LocalApplicationsFilter, BranchFilter)
{
    // An empty branch filter still filters: it matches an entry whose branch has an empty name,
    // but neither a named branch nor an entry without a branch object.
    QJsonObject settings { { "filter", QJsonObject { { "application_type", "T" }, { "branch_filter", QJsonObject {} } } } };
    const Result<LocalApplicationsFilter> filter = LocalApplicationsFilter::fromSettingsJSON(settings);
    ASSERT_TRUE(filter.ok);
    EXPECT_EQ(filter.value.accept(feedEntry("T", "2", 1, 1, { { "branch", QJsonObject { { "name", "" } } } })), 0);
    EXPECT_EQ(filter.value.accept(feedEntry("T", "2", 1, 1, { { "branch", QJsonObject { { "name", "x" } } } })), 2);
    EXPECT_EQ(filter.value.accept(feedEntry("T", "2", 1, 1)), 2);
}

TEST(LocalApplicationsFilter, SettingsRoundTrip)
{
    LocalApplicationsFilter noQuality = LocalApplicationsFilter::fromFeedItem(RemoteFeedItem(QJsonObject { { "id", "T" } }));
    EXPECT_EQ(noQuality.accept(feedEntry("T", "2", 1, 1)), 2); // quality order 0 rejects any positive order
    // The filter is added to the given settings, and other keys such as custom_name have to
    // survive.
    const QJsonObject settings
        = noQuality.updateFilterSettingsJSON(QJsonObject { { "custom_name", "Mine" }, { "install_automatically", true } });
    EXPECT_EQ(settings.value("custom_name").toString(), "Mine");
    const Result<LocalApplicationsFilter> reread = LocalApplicationsFilter::fromSettingsJSON(settings);
    ASSERT_TRUE(reread.ok);
    // The missing quality is not stored as a limit of 0, so the filter read back accepts the entry
    // of order 1 that the original refused above.
    EXPECT_FALSE(reread.value.quality().has_value());
    EXPECT_EQ(reread.value.accept(feedEntry("T", "2", 1, 1)), 0);

    LocalApplicationsFilter filter("T");
    const ApplicationMajorVersion major(QJsonObject { { "name", "2019.3" }, { "order_value", 193 } });
    filter.toggleVersionFilter(major);
    EXPECT_TRUE(filter.toJSON().contains("version_filter"));
    // The toggle clears a set version filter whichever version it is given: 193 was set, and 7
    // removes it instead of replacing it.
    filter.toggleVersionFilter(ApplicationMajorVersion(QJsonObject { { "order_value", 7 } }));
    EXPECT_FALSE(filter.toJSON().contains("version_filter"));
    filter.skipUpdate("1");
    filter.skipUpdate("1");
    // Skipping the same build twice stores it twice; duplicates are not merged.
    EXPECT_EQ(filter.toJSON().value("skipped_filter").toArray().size(), 2);

    // An empty filter object and one of the wrong JSON type count alike as no settings, while a
    // filter whose type is not a string gets an error of its own.
    EXPECT_EQ(LocalApplicationsFilter::fromSettingsJSON(QJsonObject { { "filter", QJsonObject {} } }).error, "No settings were found");
    EXPECT_EQ(LocalApplicationsFilter::fromSettingsJSON(QJsonObject { { "filter", 3 } }).error, "No settings were found");
    EXPECT_EQ(LocalApplicationsFilter::fromSettingsJSON(QJsonObject { { "filter", QJsonObject { { "application_type", 5 } } } }).error,
        "Cannot read application type from data");
}
