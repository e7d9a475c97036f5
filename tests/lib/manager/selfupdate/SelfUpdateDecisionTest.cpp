/*
 * Checks how a newer build of the program is chosen and how that choice is reported to the page.
 * Feeds and settings are built in memory, so the results depend on nothing but the values in each
 * test. The selection function and the filter options are tested on their own first, then through
 * the decider, which combines feed, settings and machine capabilities into an optional update and
 * a status object. The last test covers the filter that keeps the program itself out of the tool
 * list.
 */
#include "feeds/Capabilities.h"
#include "feeds/RemoteApplicationsAccess.h"
#include "foundation/Build.h"
#include "foundation/SelfSettingsAccess.h"
#include "manager/UpdateManager.h"
#include "manager/UpdateManagerApplicationsFilter.h"
#include "manager/UpdateManagerLocalApplicationsFilter.h"
#include "support/IdleUpdateManager.h"
#include "support/MessageRecorder.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Returns whatever the list holds at the time of the call, so a test can change the feed between
// two decisions of the same decider.
class FixedFeed final : public RemoteApplicationsAccess {
public:
    QList<RemoteFeedItem> getRemoteFeed() override { return entries; }
    QList<RemoteFeedItem> entries;
};

class FixedSettings final : public SelfSettingsAccess {
public:
    // Wrapped anew at each call, so assigning another document takes effect at the next decision.
    // The empty document stands for settings with nothing configured.
    SelfSettings getSettings() const override { return SelfSettings(document); }
    QJsonObject document;
};

// The order value is what gets compared with the quality limit; the name doubles as the
// description.
QJsonObject quality(const char* name, int order) { return { { "name", name }, { "order_value", order }, { "description", name } }; }

// A build of the program; a null quality leaves "quality" out.
RemoteFeedItem self(const QString& build, const QJsonObject& qualityNode, const QString& branch = QString(), int major = 1)
{
    // Only the order value follows the major argument, while the major version's name stays "1".
    // Version and build are the same string, so a test can identify an entry by either.
    QJsonObject entry { { "id", "Ambrel" }, { "version", build }, { "build", build },
        { "major_version", QJsonObject { { "name", "1" }, { "order_value", major } } },
        { "whats_new", QJsonObject { { "text", "news of " + build } } } };
    if (!qualityNode.isEmpty())
        entry.insert("quality", qualityNode);
    // Tests for null, not for empty: leaving the argument out gives an entry without a branch.
    if (!branch.isNull())
        entry.insert("branch", QJsonObject { { "name", branch } });
    return RemoteFeedItem(entry);
}

RemoteFeedItem tool(const QString& build)
{
    // Its id differs from the program's, so such an entry must never be chosen or counted, however
    // high its version.
    return RemoteFeedItem(QJsonObject { { "id", "demo-ide" }, { "version", build }, { "build", build } });
}

// Nests the values the way the settings document holds them, under update and filter. An empty
// branch leaves the branch filter out altogether instead of asking for a branch with no name.
QJsonObject filterSettings(int qualityLimit, const QString& branch)
{
    QJsonObject filter { { "quality_filter", QJsonObject { { "order_value", qualityLimit } } } };
    if (!branch.isEmpty())
        filter.insert("branch_filter", QJsonObject { { "branch", branch } });
    return { { "update", QJsonObject { { "filter", filter } } } };
}

// A higher order value means a less settled quality. A limit of 500 therefore admits Release and
// Beta and rejects EAP.
const QJsonObject RELEASE = quality("Release", 100);
const QJsonObject BETA = quality("Beta", 500);
const QJsonObject EAP = quality("EAP", 1000);

} // namespace

TEST(SelfUpdateDecision, SelectionTable)
{
    struct Row {
        const char* name;
        QList<RemoteFeedItem> feed;
        int qualityLimit;
        QString branch;
        QString expected; // empty: no update
    };
    // Chosen so that numeric and textual order differ: 2.0.9 is older than 2.0.10, although it
    // sorts after it as text.
    const QString current = QStringLiteral("2.0.10");
    // Each row isolates one rule. Entries of another type, above the quality limit or on the wrong
    // branch drop out first, the newest of the rest is picked, and that one must be strictly newer
    // than the running build. A missing quality counts as 0, so it passes even a limit of 0.
    const Row rows[] = {
        { "no own entry", { tool("9.0") }, 10000, {}, {} },
        { "newer release", { self("2.0.11", RELEASE), tool("9.0") }, 10000, {}, "2.0.11" },
        { "equal to the running build", { self("2.0.10", RELEASE) }, 10000, {}, {} },
        { "older than the running build", { self("2.0.9", RELEASE) }, 10000, {}, {} },
        { "newest of several, any feed order", { self("2.0.11", RELEASE), self("2.0.13", RELEASE), self("2.0.12", RELEASE) }, 10000, {},
            "2.0.13" },
        { "quality above the limit skipped", { self("2.0.20", EAP), self("2.0.11", RELEASE) }, 500, {}, "2.0.11" },
        { "quality at the limit taken", { self("2.0.20", BETA), self("2.0.11", RELEASE) }, 500, {}, "2.0.20" },
        { "no quality passes a limit of 0", { self("2.0.11", {}) }, 0, {}, "2.0.11" },
        { "branch entry never without that branch asked", { self("2.0.30", RELEASE, "next"), self("2.0.11", RELEASE) }, 10000, {},
            "2.0.11" },
        { "only the asked branch", { self("2.0.30", RELEASE, "next"), self("2.0.40", RELEASE, "other"), self("2.0.50", RELEASE) }, 10000,
            "next", "2.0.30" },
        { "branch asked, none of it", { self("2.0.40", RELEASE, "other"), self("2.0.50", RELEASE) }, 10000, "next", {} },
        { "branch names compare exactly", { self("2.0.30", RELEASE, "Next") }, 10000, "next", {} },
        { "type compares exactly", { RemoteFeedItem(QJsonObject { { "id", "ambrel" }, { "version", "3.0" } }) }, 10000, {}, {} },
        // Only the newest candidate is compared: an older-than-running newest
        // major hides nothing newer, but a newer major with an old build wins.
        { "higher major first, then compared", { self("2.0.11", RELEASE, QString(), 1), self("1.9.0", RELEASE, QString(), 2) }, 10000, {},
            {} },
    };
    for (const Row& row : rows) {
        // An empty branch in the table becomes "no branch asked" here, which differs from asking
        // for a branch that has no entries.
        const std::optional<RemoteFeedItem> chosen = selectNextUpdate(current, row.feed,
            UpdateManagerFilter(
                false, row.qualityLimit, row.branch.isEmpty() ? std::optional<QString>() : std::optional<QString>(row.branch)));
        EXPECT_EQ(chosen.has_value(), !row.expected.isEmpty()) << row.name;
        // The build is read only when there is one, so a wrongly missing update fails with the
        // row's name and the remaining rows still run.
        if (chosen.has_value()) {
            EXPECT_EQ(chosen->getBuild(), row.expected) << row.name;
        }
    }
}

TEST(SelfUpdateDecision, SelectionIsLogged)
{
    MessageRecorder log;
    // The three calls cover the three messages: no candidate at all, a candidate that is not
    // newer, and an accepted one. An equal build is logged as older too, because both end without
    // an update.
    EXPECT_FALSE(selectNextUpdate("2.0", {}, UpdateManagerFilter()).has_value());
    EXPECT_FALSE(selectNextUpdate("2.0", { self("2.0", RELEASE) }, UpdateManagerFilter()).has_value());
    EXPECT_TRUE(selectNextUpdate("2.0", { self("2.1", RELEASE) }, UpdateManagerFilter()).has_value());
    EXPECT_EQ(log.messages(QtInfoMsg),
        (QStringList { "Selected Ambrel update: <NONE>", "Selected Ambrel update is older than current: 2.0 => NO UPDATE",
            "Selected Ambrel update: 2.1" }));
}

TEST(SelfUpdateDecision, FilterOptionsLevels)
{
    // Shares the order value 100 with RELEASE but has another name, so the result shows which of
    // the two was kept.
    const QJsonObject lateRelease = quality("Release (late)", 100);
    const QList<RemoteFeedItem> feed { self("1", EAP), tool("5"), self("2", RELEASE), self("3", {}), self("4", BETA, "next"),
        self("5", lateRelease) };
    const QJsonArray levels = filterOptionsJSON(feed).value("quality").toObject().value("levels").toArray();
    // Ascending order value; the later entry wins a shared value; no quality
    // is {} under 0; other branches and levels above any limit included.
    EXPECT_EQ(levels, (QJsonArray { QJsonObject(), lateRelease, BETA, EAP }));
    // Without an entry of the program the structure stays complete, with an empty list of levels.
    EXPECT_EQ(filterOptionsJSON({ tool("1") }), (QJsonObject { { "quality", QJsonObject { { "levels", QJsonArray() } } } }));
}

TEST(SelfUpdateDecision, StatusWithAndWithoutUpdate)
{
    FixedFeed feed;
    FixedSettings settings;
    // The machine says x64; the newer build asks for arm64.
    Capabilities capabilities({ { "cpu_arch", "x64" } });
    // Holds pointers to the feed and settings, so the changes made to them below reach the next
    // compute() without a new decider.
    UpdateManagerLocalApplicationsFilter decider(&feed, &settings, &capabilities, "2.0.10");

    // With nothing on offer the status leaves out latestVersion and whats_new instead of sending
    // them empty. The current version reported is the program's own constant, not the 2.0.10 used
    // for comparing.
    const UpdateManagerDecision none = decider.compute();
    EXPECT_FALSE(none.update.has_value());
    EXPECT_EQ(none.status,
        (QJsonObject { { "updateAvailable", false }, { "compatibility_issues", QJsonArray() }, { "current_version", Build::Version },
            { "filter_options", QJsonObject { { "quality", QJsonObject { { "levels", QJsonArray() } } } } } }));

    QJsonObject newer = self("2.0.11", RELEASE).toJson(false);
    // The machine's x64 does not equal the required arm64, so the requirement's error message ends
    // up among the compatibility issues. The update is offered all the same.
    QJsonObject package { { "requirements",
        QJsonObject { { "cpu_arch", QJsonObject { { "$eq", "arm64" }, { "error_message", "Needs an ARM machine" } } } } } };
    newer.insert("package", package);
    // The running build cannot be an update, yet its Beta quality still appears among the filter
    // levels.
    feed.entries = { self("2.0.10", BETA), RemoteFeedItem(newer) };
    const UpdateManagerDecision offered = decider.compute();
    ASSERT_TRUE(offered.update.has_value());
    EXPECT_EQ(offered.update->getBuild(), "2.0.11");
    EXPECT_EQ(offered.status,
        (QJsonObject { { "updateAvailable", true }, { "latestVersion", "2.0.11" },
            { "whats_new", QJsonObject { { "text", "news of 2.0.11" } } },
            { "compatibility_issues", QJsonArray { "Needs an ARM machine" } }, { "current_version", Build::Version },
            { "filter_options", QJsonObject { { "quality", QJsonObject { { "levels", QJsonArray { RELEASE, BETA } } } } } } }));

    // The settings' quality limit and branch reach the decision.
    settings.document = filterSettings(50, QString());
    EXPECT_FALSE(decider.compute().update.has_value());
    // The limit is wide again, so the missing update now comes from the branch: no entry belongs
    // to "next".
    settings.document = filterSettings(10000, "next");
    EXPECT_FALSE(decider.compute().update.has_value());
}

TEST(SelfUpdateDecision, ToolListFilterRejectsOnlyTheOwnType)
{
    IdleUpdateManager manager;
    // Created without a matching delete because the manager becomes its parent and, as a QObject
    // parent, deletes it. The parent check at the end confirms this.
    auto* filter = new UpdateManagerApplicationsFilter(&manager);
    EXPECT_FALSE(filter->acceptImpl("Ambrel"));
    EXPECT_TRUE(filter->acceptImpl("ambrel"));
    EXPECT_TRUE(filter->acceptImpl("demo-ide"));
    EXPECT_EQ(filter->parent(), &manager);
}
