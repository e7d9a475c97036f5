/*
 * Checks the project value and the tools that can open it: what goes into their JSON, which
 * repeated entries are dropped, how they are sorted and what makes two of them unequal. The tools
 * come from the shared model fixtures, so their ids, titles and channels follow from the arguments
 * given here. The orderings are tested with tables of pairs and expected answers, and equality
 * with copies of one project that differ in a single field.
 */
#include "toolconfig/Project.h"

#include "lib/model/ModelFixtures.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

// T1 is the older time. The milliseconds of T2 reappear as last_modified in the expected JSON.
const QDateTime T1 = QDateTime::fromMSecsSinceEpoch(1000000, Qt::UTC);
const QDateTime T2 = QDateTime::fromMSecsSinceEpoch(2000000, Qt::UTC);

Project project(const QString& name, const QDateTime& time, bool favorite = false)
{
    Project result(name, "/work/" + name, "~/" + name, QString(), time);
    result.setFavorite(favorite);
    return result;
}

// A managed tool always gets channel ch-0 here. A detected one is given no channel, and its id is
// then expected to be LOCAL followed by the build, such as LOCAL1.0.
OpenItem installedTool(const QString& type, const QString& build, bool detected, const QString& customName = QString())
{
    if (detected)
        return OpenItem(detectedItem("/opt", { type, build }), customName);
    return OpenItem(managedItem("/opt", "ch-0", { type, build }), customName);
}

} // namespace

TEST(Project, JsonCarriesTheProjectsOwnMembers)
{
    Project withIcon("demo", "/work/demo", "~/demo", iconDataUrl(), T2);
    withIcon.setFavorite(true);
    withIcon.addVcsItem(VcsInfo("https://example.test/demo.git"));
    // The same remote URL a second time is dropped, while one that differs only in letter case is
    // kept: three calls leave two entries.
    withIcon.addVcsItem(VcsInfo("https://example.test/demo.git"));
    withIcon.addVcsItem(VcsInfo("https://example.test/Demo.git"));
    withIcon.appendOpenItem(installedTool("tool", "1.0", false));
    // The tool and the default key are set although the expected JSON has neither, which shows
    // that toJson() leaves them out.
    withIcon.setDefaultOpenItemKey({ { "application_id", "tool" }, { "channel_id", "ch-0" } });
    // The project was built with a data URL, but the JSON carries the registered icon id in its
    // place.
    EXPECT_EQ(withIcon.toJson(),
        (QJsonObject {
            { "name", "demo" },
            { "full_path", "/work/demo" },
            { "display_path", "~/demo" },
            { "is_favorite", true },
            { "last_modified", 2000000 },
            { "vcs_info",
                QJsonArray { QJsonObject { { "name", "git" }, { "remote_url", "https://example.test/demo.git" } },
                    QJsonObject { { "name", "git" }, { "remote_url", "https://example.test/Demo.git" } } } },
            { "icon_url", iconId() },
        }));
    EXPECT_TRUE(withIcon.hasVcs());

    // Without an icon the member is absent altogether, whereas no repositories still give an empty
    // array and an unset favourite gives false.
    const QJsonObject plain = project("plain", T1).toJson();
    EXPECT_FALSE(plain.contains("icon_url"));
    EXPECT_EQ(plain.value("vcs_info").toArray(), QJsonArray());
    EXPECT_EQ(plain.value("is_favorite"), QJsonValue(false));
    EXPECT_EQ(VcsInfo::vcsTypeToString(static_cast<VcsInfo::VcsType>(3)), QString());
}

TEST(Project, OpenItemsCarryTheToolAndStayDistinct)
{
    const OpenItem managed = installedTool("tool", "1.0", false);
    EXPECT_EQ(managed.toJson(),
        (QJsonObject { { "feed_item",
            QJsonObject { { "id", "tool" }, { "title", "tool tool 1.0" }, { "icon_url", iconId() }, { "is_installed", true },
                { "is_detected", false }, { "channel_id", "ch-0" } } } }));
    EXPECT_EQ(installedTool("tool", "1.0", false, "My tool").getTitle(), "My tool");
    const OpenItem detected = installedTool("tool", "1.0", true);
    EXPECT_TRUE(detected.isDetected());
    EXPECT_EQ(detected.getChannelId(), "LOCAL1.0");

    QJsonObject noIcon = feedEntry({ "tool", "2.0" });
    noIcon.remove("icon_url");
    // A custom name has no effect on a remote item: the title stays the feed's own, and the item
    // equals one made with an empty name.
    const OpenItem remote(RemoteFeedItem(noIcon), "ignored");
    // Unlike a project, a tool without an icon keeps icon_url as an empty text. A remote item has
    // no is_detected and no channel_id.
    EXPECT_EQ(remote.toJson().value("feed_item").toObject(),
        (QJsonObject { { "id", "tool" }, { "title", "tool tool 2.0" }, { "icon_url", "" }, { "is_installed", false } }));
    EXPECT_EQ(remote, OpenItem(RemoteFeedItem(noIcon), QString()));

    // The second equal tool is dropped and the one from ch-1 is kept, which makes two. The merge
    // then adds the remote item, skips the managed one already there and ends at three, with the
    // new item last.
    Project merged = project("demo", T1);
    merged.appendOpenItem(managed);
    merged.appendOpenItem(installedTool("tool", "1.0", false));
    merged.appendOpenItem(OpenItem(managedItem("/opt", "ch-1", { "tool", "1.0" }), QString()));
    Project other = project("demo", T1);
    other.appendOpenItem(remote);
    other.appendOpenItem(managed);
    merged.merge(other);
    EXPECT_EQ(merged.openItems().size(), 3);
    EXPECT_EQ(merged.openItems().last(), remote);
}

TEST(Project, OpenItemOrder)
{
    const OpenItem installedZ = installedTool("z", "1", false);
    const OpenItem installedA = installedTool("a", "1", false);
    const OpenItem detectedA = installedTool("a", "1", true);
    const OpenItem remoteA(feedItem({ "a", "1" }), QString());
    const OpenItem remoteB(feedItem({ "b", "1" }), QString());
    // Installed comes before not installed, then program-installed before detected, and the title
    // only breaks ties. Tool z is paired with a on purpose: by title it would lose, so its wins
    // show that the flags are looked at first.
    const struct {
        const char* name;
        OpenItem a;
        OpenItem b;
        bool aFirst;
    } rows[] = {
        { "installed before not installed", installedZ, remoteA, true },
        { "not installed after installed", remoteA, installedZ, false },
        { "program-installed before detected", installedZ, detectedA, true },
        { "detected after program-installed", detectedA, installedZ, false },
        { "same flags by title", installedA, installedZ, true },
        { "not installed by title", remoteB, remoteA, false },
        { "equal titles", remoteA, remoteA, false },
    };
    // Equal items must give false, since a sort needs a strict less-than.
    for (const auto& row : rows)
        EXPECT_EQ(OpenItem::compare(row.a, row.b), row.aFirst) << row.name;

    Project sorted = project("demo", T1);
    for (const OpenItem& item : { remoteB, detectedA, installedZ, remoteA, installedA })
        sorted.appendOpenItem(item);
    sorted.sortOpenItems();
    // The whole chain in one list: managed a and z, then the detected tool, then the remote ones
    // by title.
    EXPECT_EQ(sorted.openItems(), (QList<OpenItem> { installedA, installedZ, detectedA, remoteA, remoteB }));
}

TEST(Project, Orderings)
{
    const struct {
        const char* name;
        Project a;
        Project b;
        bool forFeed;
        bool byTime;
    } rows[] = {
        { "favourite first, whatever the time", project("b", T1, true), project("a", T2), true, false },
        { "non-favourite after favourite", project("a", T2), project("b", T1, true), false, true },
        { "two favourites by name alone", project("a", T1, true), project("b", T2, true), true, false },
        { "two favourites, name decides the other way", project("b", T2, true), project("a", T1, true), false, true },
        { "newer first", project("b", T2), project("a", T1), true, true },
        { "older after newer", project("a", T1), project("b", T2), false, false },
        { "same time by name", project("a", T1), project("b", T1), true, true },
        { "same time and name", project("a", T1), project("a", T1), false, false },
        { "names case-sensitive", project("B", T1), project("a", T1), true, true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The feed order puts favourites first and sorts them by name alone; the others go newest
        // first, then by name. So favourite b of T1 goes before a of T2 here, but after it by
        // time.
        EXPECT_EQ(Project::compareForFeed(row.a, row.b), row.forFeed);
        // The favourite mark plays no part here: the newer project goes first, and the name
        // decides between equal times. Capital B sorts before small a, as names are compared by
        // character code.
        EXPECT_EQ(Project::compareByTime(row.a, row.b), row.byTime);
    }
    EXPECT_TRUE(Project::compareLexical(project("a", T2), project("b", T1)));
}

TEST(Project, EqualityCoversEveryField)
{
    Project base = project("demo", T1);
    base.appendOpenItem(installedTool("a", "1", false));
    base.appendOpenItem(installedTool("b", "1", false));
    EXPECT_EQ(base, base);

    // The same tools in another order make an unequal project, so a caller that compares lists of
    // projects sees a reordering as a change.
    Project reordered = project("demo", T1);
    reordered.appendOpenItem(installedTool("b", "1", false));
    reordered.appendOpenItem(installedTool("a", "1", false));
    EXPECT_NE(base, reordered);

    Project favourite = base;
    favourite.setFavorite(true);
    Project withKey = base;
    withKey.setDefaultOpenItemKey({ { "application_id", "a" } });
    Project withVcs = base;
    withVcs.addVcsItem(VcsInfo("git@example.test:demo"));
    // These five values are given to the constructor, so a variant is built anew and then receives
    // the tools of base; otherwise the missing tools alone would make it unequal.
    const auto withOwnFields
        = [&](const QString& name, const QString& fullPath, const QString& displayPath, const QString& iconUrl, const QDateTime& time) {
              Project changed(name, fullPath, displayPath, iconUrl, time);
              for (const OpenItem& item : base.openItems())
                  changed.appendOpenItem(item);
              return changed;
          };
    // The control case: rebuilt with nothing altered, the project equals base, so each inequality
    // below comes from the one changed field and not from the rebuilding.
    EXPECT_EQ(base, withOwnFields(base.getName(), base.getFullPath(), base.getDisplayPath(), base.getIconUrl(), T1));
    const Project otherName = withOwnFields("Demo", base.getFullPath(), base.getDisplayPath(), base.getIconUrl(), T1);
    const Project otherFullPath = withOwnFields(base.getName(), "/work/Demo", base.getDisplayPath(), base.getIconUrl(), T1);
    const Project otherDisplayPath = withOwnFields(base.getName(), base.getFullPath(), "/work/demo", base.getIconUrl(), T1);
    const Project otherIcon = withOwnFields(base.getName(), base.getFullPath(), base.getDisplayPath(), iconDataUrl(), T1);
    const Project otherTime = withOwnFields(base.getName(), base.getFullPath(), base.getDisplayPath(), base.getIconUrl(), T2);
    // Its tools are the beginning of base's list, so a comparison that stopped at the shorter list
    // would miss the difference.
    Project fewerItems = project("demo", T1);
    fewerItems.appendOpenItem(base.openItems().first());
    for (const Project& changed :
        { otherName, otherFullPath, otherDisplayPath, otherIcon, otherTime, fewerItems, favourite, withKey, withVcs })
        EXPECT_NE(base, changed);
}
