/*
 * Pins down how a project becomes its JSON page and how that page is matched again by key. Each
 * test puts a default key and open items, if it has any, on a Project, wraps it in
 * ApplicationManagerModelProjectEntry and reads toJSON back. The page names open items by
 * position, so the order of the appendOpenItem calls decides which key the default resolves to.
 */
#include "model/ApplicationManagerModelProjectEntry.h"

#include "ModelFixtures.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

// Path, build and title are the same for each item made here, so two items can differ only in type
// and channel, the two fields defaultKey can tell apart.
OpenItem tool(const QString& type, const QString& channelId)
{
    return OpenItem(managedItem("/opt", channelId, { type, "1.0" }), QString());
}

QJsonObject defaultKey(const QString& type, const QString& channelId)
{
    return QJsonObject { { "application_id", type }, { "channel_id", channelId } };
}

} // namespace

TEST(ApplicationManagerModelProjectEntry, PageObjectNumbersOpenItemsAndNamesTheDefault)
{
    Project project("demo", "/work/demo", "~/demo", QString(), QDateTime::fromMSecsSinceEpoch(5, Qt::UTC));
    project.appendOpenItem(tool("a", "ch-0"));
    project.appendOpenItem(tool("b", "ch-0"));
    project.appendOpenItem(tool("b", "ch-1"));
    project.setDefaultOpenItemKey(defaultKey("b", "ch-0"));
    const ApplicationManagerModelProjectEntry entry(project);

    const QJsonObject page = entry.toJSON(nullptr);
    EXPECT_EQ(page.value("key").toString(), "project-/work/demo");
    EXPECT_EQ(page.value("project").toObject(), project.toJson());
    const QJsonArray openItems = page.value("open_items").toArray();
    ASSERT_EQ(openItems.size(), 3);
    // The expected object is the item's own JSON plus a key made from its index, so the loop fails
    // if the entry reorders items or drops a field.
    for (int i = 0; i < 3; ++i) {
        QJsonObject expected = project.openItems()[i].toJson();
        expected.insert("key", QStringLiteral("entry-%1").arg(i));
        EXPECT_EQ(openItems[i].toObject(), expected);
    }
    // Item 0 fails on the type and item 2 on the channel, which leaves index 1.
    EXPECT_EQ(page.value("default_open_item_key").toString(), "entry-1");

    EXPECT_TRUE(entry.matchesJSON(page));
    // The key alone is enough for a match, its path is compared with case, and a path under
    // another name does not count.
    EXPECT_TRUE(entry.matchesJSON({ { "key", "project-/work/demo" } }));
    EXPECT_FALSE(entry.matchesJSON({ { "key", "project-/work/Demo" } }));
    EXPECT_FALSE(entry.matchesJSON({ { "full_path", "/work/demo" } }));
}

TEST(ApplicationManagerModelProjectEntry, DefaultOpenItemIsTheLastMatchElseTheFirst)
{
    // Without a match the expected key is still entry-0, even for a project with no items, so the
    // key need not exist in open_items.
    const struct {
        const char* name;
        QList<OpenItem> items;
        QJsonObject key;
        const char* expected;
    } rows[] = {
        { "no open items", {}, defaultKey("a", "ch-0"), "entry-0" },
        { "empty key", { tool("a", "ch-0"), tool("b", "ch-0") }, QJsonObject(), "entry-0" },
        { "tool not among the items", { tool("a", "ch-0"), tool("b", "ch-0") }, defaultKey("c", "ch-0"), "entry-0" },
        { "channel differs", { tool("a", "ch-0"), tool("b", "ch-0") }, defaultKey("b", "ch-1"), "entry-0" },
        { "match", { tool("a", "ch-0"), tool("b", "ch-0") }, defaultKey("b", "ch-0"), "entry-1" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Project project("demo", "/work/demo", "~/demo", QString(), QDateTime());
        for (const OpenItem& item : row.items)
            project.appendOpenItem(item);
        project.setDefaultOpenItemKey(row.key);
        EXPECT_EQ(
            ApplicationManagerModelProjectEntry(project).toJSON(nullptr).value("default_open_item_key").toString(), QString(row.expected));
    }

    // Two items of the same tool and channel (another title) both match:
    // the later one wins.
    Project twice("demo", "/work/demo", "~/demo", QString(), QDateTime());
    twice.appendOpenItem(tool("a", "ch-0"));
    twice.appendOpenItem(OpenItem(managedItem("/elsewhere", "ch-0", { "a", "1.0" }), "Renamed"));
    twice.setDefaultOpenItemKey(defaultKey("a", "ch-0"));
    EXPECT_EQ(ApplicationManagerModelProjectEntry(twice).toJSON(nullptr).value("default_open_item_key").toString(), "entry-1");
}
