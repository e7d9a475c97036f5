/*
 * Checks how a feed entry, a JSON object wrapped in a RemoteFeedItem, is read, compared, ordered,
 * shared and written back. JSON text goes through a small parsing helper or straight into the
 * constructor, and the getters, toJson, pageJsonText, the comparison functions and reuseKnown are
 * then held against expected values. Two output forms recur: toJson(false) gives the entry as
 * delivered, while toJson(true) names the icon by an id that ApplicationIconHolder resolves. That
 * holder is a process-wide instance, and equal entries alive at the same time share their derived
 * page text, so object lifetimes matter in the sharing tests.
 */
#include "feeds/RemoteFeedItem.h"

#include "feeds/ApplicationIconHolder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace {

// Parses the text and wraps its top-level object. A syntax error is reported with the text through
// EXPECT, which does not stop the test, so the caller then goes on with an entry built from an
// empty object.
RemoteFeedItem item(const char* json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return RemoteFeedItem(document.object());
}

// One entry with a value for each getter checked below. Some values are deliberately awkward: the
// package size is above 2147483647, the largest signed 32-bit number, the expiry has milliseconds
// and a zone offset, and "supersedes" and "steps" hold elements of the wrong type. Several tests
// share this text, so changing a value here means changing their expectations too.
const char* const fullEntry = R"({
    "id": "orva-ide", "version": "2020.1", "build": "201.6668.121", "name": "Orva IDE",
    "description": "An IDE", "icon_url": "data:image/png;base64,AAEC", "order_value": 3, "home_url": "https://x.test",
    "package": {"type": "tar.gz", "url": "https://dl.test/orva.tar.gz", "size": 3221225472, "os": "linux",
                "strip_directories": 1, "requirements": {"cpu_arch": {"$eq": "x64"}}},
    "quality": {"name": "Release", "order_value": 10000},
    "major_version": {"name": "2020.1", "order_value": 202001},
    "branch": {"name": "stable"},
    "expires": "2030-05-06T07:08:09.123+02:00",
    "whats_new": {"html": "<b>new</b>"},
    "activation": {"hosts": ["orva"], "dominates": ["old-ide"]},
    "license_agreement": {"is_required": true, "full_html": "<p>terms</p>"},
    "supersedes": [{"id": "old-ide"}, {"id": ""}, 5, {"name": "no id"}, {"id": "older-ide"}],
    "uninstall": {"feedback": {"prompt": "Why?"}},
    "post_install": {"steps": [{"id": "plugins"}, 7]},
    "ostrand_platform": {"startup_wm_class": "orva"},
    "velmark": {"uninstall_arguments": ["/u"]}
})";

} // namespace

// Compares each getter with the literal in fullEntry, including members nested under "package",
// "quality", "activation" and "uninstall", which the getters reach without the caller walking the
// JSON.
TEST(RemoteFeedItem, ReadsEveryKeyOfACompleteEntry)
{
    const RemoteFeedItem entry = item(fullEntry);
    EXPECT_TRUE(entry.isValid());
    EXPECT_EQ(entry.getApplicationType(), "orva-ide");
    EXPECT_EQ(entry.getPresentableVersion(), "2020.1");
    EXPECT_EQ(entry.getBuild(), "201.6668.121");
    EXPECT_EQ(entry.getPresentableFullName(), "Orva IDE");
    EXPECT_EQ(entry.getPresentableDescription(), "An IDE");
    EXPECT_EQ(entry.orderValue(), 3);
    EXPECT_EQ(entry.getPackageType().getPackageType(), "tar.gz");
    EXPECT_EQ(entry.getDownloadUrl(), "https://dl.test/orva.tar.gz");
    // Q_INT64_C keeps the expected literal 64 bits wide; the value would not survive a trip
    // through a 32-bit int.
    EXPECT_EQ(entry.getDownloadSize(), Q_INT64_C(3221225472));
    EXPECT_EQ(entry.getStripDirectories(), 1);
    EXPECT_EQ(entry.getRequirementsNode().keys(), QStringList { "cpu_arch" });
    EXPECT_EQ(entry.quality().name(), "Release");
    EXPECT_EQ(entry.qualityOrder(), 10000);
    EXPECT_EQ(entry.versionOrder(), 202001);
    EXPECT_EQ(entry.branch(), std::optional<QString>(QStringLiteral("stable")));
    // The expiry is optional, and taking its value directly relies on the date in fullEntry being
    // readable.
    const QDateTime expires = *entry.getExpirationDate();
    // The offset is applied, not dropped: 07:08:09.123 at +02:00 is 05:08:09.123 in UTC.
    // Converting first makes the check independent of the time zone of the machine.
    EXPECT_EQ(expires.toUTC(), QDateTime(QDate(2030, 5, 6), QTime(5, 8, 9, 123), Qt::UTC));
    EXPECT_EQ(entry.getWhatsNewNode().value("html").toString(), "<b>new</b>");
    EXPECT_EQ(entry.getDominates(), QJsonArray { "old-ide" });
    EXPECT_TRUE(entry.getLicenseAgreementNode().value("is_required").toBool());
    // Of the five elements, the one with an empty id, the number 5 and the object without an id
    // are skipped. The two usable ids keep their order.
    EXPECT_EQ(entry.getSupersededTypes(), (QStringList { "old-ide", "older-ide" }));
    EXPECT_EQ(entry.getUninstallFeedback().value("prompt").toString(), "Why?");
    // Unlike "supersedes", the steps list drops nothing: the stray 7 still becomes a step, with an
    // empty id, so positions match those in the JSON array.
    const QList<PostInstallStep> steps = entry.getPostInstallSteps();
    // ASSERT ends the test on a wrong size, before the indexing below could run past the end of
    // the list.
    ASSERT_EQ(steps.size(), 2);
    EXPECT_EQ(steps[0].getId(), "plugins");
    EXPECT_EQ(steps[1].getId(), "");
    EXPECT_EQ(entry.getOstrandPlatformData()->getStartupWMClass(), "orva");
    EXPECT_EQ(entry.getVelmarkData()->getUninstallArguments().value, QStringList { "/u" });
    EXPECT_EQ(entry.getPresentableFullNameAndVersionAndBuild(), "Orva IDE 2020.1 build 201.6668.121");
}

// Missing or mistyped members read as their defaults and never fail.
TEST(RemoteFeedItem, LenientReadsOfSparseEntries)
{
    // One sparse entry and what the getters must make of it. nameAndVersion is the full name, one
    // blank and the version, and the blank stays even when either side is empty, as in "T " or "
    // 1".
    struct Row {
        const char* json;
        const char* build;
        const char* fullName;
        const char* nameAndVersion;
        qint64 size;
        bool valid;
    };
    // The rows separate "absent", "empty" and "wrong type". An empty or numeric build falls back
    // to the version. A missing or numeric name falls back to the id, but an empty name is kept as
    // it is. Sizes 1.5 and "12" read as 0, while -3 is passed through. 9007199254740993 is 2^53 +
    // 1, which a double cannot hold, so it shows that the size is read as a 64-bit integer.
    // Validity is lost without an id, a version or a text package type.
    const Row rows[] = {
        { R"({"id":"t","version":"1.0","build":"","package":{"type":"zip"}})", "1.0", "t", "t 1.0", 0, true },
        { R"({"id":"t","version":"1.0","build":5,"package":{"type":"zip","size":1.5}})", "1.0", "t", "t 1.0", 0, true },
        { R"({"id":"t","name":"","version":"1","package":{"type":"zip","size":"12"}})", "1", "", " 1", 0, true },
        { R"({"id":"t","name":7,"version":"1","package":{"type":"zip","size":-3}})", "1", "t", "t 1", -3, true },
        { R"({"id":"t","name":"T","package":{"type":"zip"}})", "", "T", "T ", 0, false },
        { R"({"id":"t","version":"1","package":{"type":3,"size":9007199254740993}})", "1", "t", "t 1", Q_INT64_C(9007199254740993), false },
        { R"({"id":"t","version":"1","package":"tar.gz"})", "1", "t", "t 1", 0, false },
        { R"({"version":"1","package":{"type":"zip"}})", "1", "", " 1", 0, false },
        { R"({})", "", "", " ", 0, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        const RemoteFeedItem entry = item(row.json);
        EXPECT_EQ(entry.getBuild(), QString::fromUtf8(row.build));
        EXPECT_EQ(entry.getPresentableFullName(), QString::fromUtf8(row.fullName));
        EXPECT_EQ(entry.getPresentableFullNameAndVersion(), QString::fromUtf8(row.nameAndVersion));
        EXPECT_EQ(entry.getDownloadSize(), row.size);
        EXPECT_EQ(entry.isValid(), row.valid);
        // No row has the members behind the checks from here to the end of the loop, so the
        // expected defaults are the same for all rows and need no column.
        EXPECT_EQ(entry.getStripDirectories(), 0);
        EXPECT_EQ(entry.qualityOrder(), 0);
        EXPECT_EQ(entry.versionOrder(), 0);
        EXPECT_TRUE(entry.getRequirementsNode().isEmpty());
        EXPECT_TRUE(entry.getPostInstallSteps().isEmpty());
        EXPECT_FALSE(entry.getVelmarkData().has_value());
    }
    EXPECT_FALSE(RemoteFeedItem().isValid());
}

// Covers the members whose absence the caller can tell from an empty value, because their getters
// return an optional.
TEST(RemoteFeedItem, OptionalMembers)
{
    struct Row {
        const char* json;
        bool hasBranch;
        const char* branch;
        bool hasExpiry;
        bool hasPlatformData;
    };
    // An empty branch name still counts as a branch, while a numeric name or a plain text "branch"
    // does not. The expiry is accepted with or without milliseconds, but neither free text nor a
    // number is taken. An empty object is enough for platform data to exist; an array or a text is
    // not.
    const Row rows[] = {
        { R"({"branch":{"name":""},"expires":"2020-01-02T03:04:05.006Z","ostrand_platform":{}})", true, "", true, true },
        { R"({"branch":{"name":1},"expires":"2020-01-02T03:04:05Z","ostrand_platform":[]})", false, "", true, false },
        { R"({"branch":"main","expires":"next week","ostrand_platform":"x"})", false, "", false, false },
        { R"({"expires":1577934245})", false, "", false, false },
        { R"({})", false, "", false, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        const RemoteFeedItem entry = item(row.json);
        EXPECT_EQ(entry.branch().has_value(), row.hasBranch);
        EXPECT_EQ(*entry.branch(), QString::fromUtf8(row.branch));
        EXPECT_EQ(entry.getExpirationDate().has_value(), row.hasExpiry);
        EXPECT_EQ(entry.getOstrandPlatformData().has_value(), row.hasPlatformData);
    }
    // The presence flags above do not show the parsed value, so this pins it down to the
    // millisecond: .006 must arrive as 6 ms.
    const QDateTime utc = *item(R"({"expires":"2020-01-02T03:04:05.006Z"})").getExpirationDate();
    EXPECT_EQ(utc, QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5, 6), Qt::UTC));
    // Platform data made from an empty object exists but has nothing in it: the window class reads
    // as empty text, whereas the script name is reported as not there at all.
    const OstrandPlatformData empty = *item(R"({"ostrand_platform":{}})").getOstrandPlatformData();
    EXPECT_EQ(empty.getStartupWMClass(), "");
    EXPECT_FALSE(empty.getShellScriptName().has_value());
    EXPECT_TRUE(empty.getConfigurations().isEmpty());
}

TEST(RemoteFeedItem, PageJsonReplacesTheIconByItsRegistryId)
{
    const RemoteFeedItem entry = item(fullEntry);
    // The plain form must equal the parsed source, odd elements such as the 5 in "supersedes"
    // included, since nothing is normalised on the way through.
    EXPECT_EQ(entry.toJson(false), QJsonDocument::fromJson(fullEntry).object());

    const QJsonObject page = entry.toJson(true);
    const QString dataUrl = QStringLiteral("data:image/png;base64,AAEC");
    // The id is the prefix plus the lower-case hex SHA-256 of the whole data URL as UTF-8 text,
    // not of the decoded image bytes. The same URL therefore gives the same id, whichever entry
    // holds it.
    const QString expectedId = QStringLiteral("qrc://icon/")
        + QString::fromLatin1(QCryptographicHash::hash(dataUrl.toUtf8(), QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(page.value("icon_url").toString(), expectedId);
    // SHA-256 yields 32 bytes, hence exactly 64 hex digits. The check also fails if the expected
    // id above was put together wrongly.
    EXPECT_TRUE(QRegularExpression("^qrc://icon/[0-9a-f]{64}$").match(expectedId).hasMatch());
    EXPECT_EQ(entry.toJson(true), page);
    // The explicit length 3 is needed because the first byte is zero; without it QByteArray would
    // stop there and be empty. The holder must give back the decoded bytes, 00 01 02, and not the
    // base64 text.
    EXPECT_EQ(ApplicationIconHolder::getInstance().getIcon(expectedId).data, QByteArray("\x00\x01\x02", 3));
    // Every other member reaches the page unchanged.
    QJsonObject withoutIcon = page;
    withoutIcon.remove("icon_url");
    QJsonObject original = entry.toJson(false);
    original.remove("icon_url");
    EXPECT_EQ(withoutIcon, original);

    // Without an icon the two forms differ: the plain one leaves the key out, while the page one
    // carries it with an empty string. A missing key would read as undefined, which is not equal
    // to that string.
    const RemoteFeedItem noIcon = item(R"({"id":"t"})");
    EXPECT_FALSE(noIcon.toJson(false).contains("icon_url"));
    EXPECT_EQ(noIcon.toJson(true).value("icon_url"), QJsonValue(QString()));
}

// The item keeps a text "icon_url" apart from the rest of the entry: every
// form the member takes comes back as delivered, and entries that differ
// only in it stay unequal.
TEST(RemoteFeedItem, EveryFormOfTheIconComesBackAsDelivered)
{
    const QList<QByteArray> entries { R"({"id":"t","icon_url":"data:image/png;base64,AAEC"})", R"({"id":"t","icon_url":""})",
        R"({"id":"t","icon_url":"data:image/svg+xml;utf8,<svg>\u00e9\u20ac</svg>"})", R"({"id":"t","icon_url":7})",
        R"({"id":"t","icon_url":null})", R"({"id":"t","icon_url":{"url":"x"}})", R"({"id":"t"})" };
    QList<RemoteFeedItem> items;
    for (const QByteArray& text : entries) {
        const QJsonObject delivered = QJsonDocument::fromJson(text).object();
        // A typing error in one of the texts would parse to an empty object, and the comparisons
        // below would then pass without testing anything.
        ASSERT_FALSE(delivered.isEmpty()) << text.constData();
        const RemoteFeedItem entry(delivered);
        EXPECT_EQ(entry.toJson(false), delivered) << text.constData();
        // For the entry without an icon both sides are undefined, and for the null one both are
        // null, so value() has to keep these two apart.
        EXPECT_EQ(entry.value("icon_url"), delivered.value("icon_url")) << text.constData();
        EXPECT_EQ(entry.value("id"), QJsonValue("t")) << text.constData();
        // QJsonValue::toString() gives an empty text for anything that is not a string, so
        // getIconUrl() must be empty for 7, null and the object.
        EXPECT_EQ(entry.getIconUrl(), delivered.value("icon_url").toString()) << text.constData();
        EXPECT_EQ(entry, RemoteFeedItem(delivered)) << text.constData();
        items << entry;
    }
    for (int i = 0; i < items.size(); ++i) {
        // Starting at i + 1 compares each pair once and never an entry with itself. All entries
        // have the same id, so the icon member alone must make them unequal.
        for (int j = i + 1; j < items.size(); ++j)
            EXPECT_NE(items[i], items[j]) << entries[i].constData() << " vs " << entries[j].constData();
    }
}

TEST(RemoteFeedItem, DebugForms)
{
    const RemoteFeedItem entry = item(fullEntry);
    const QString text = entry.toDebugString();
    // The surrounding line breaks and indentation show that the output is the indented form and
    // that the placeholder takes the place of the icon's value.
    EXPECT_TRUE(text.contains("\n    \"icon_url\": \"...removed...\",\n")) << text.toStdString();
    EXPECT_FALSE(text.contains("base64"));
    // The placeholder is written even for an entry that has no icon, so its presence says nothing
    // about whether one was delivered.
    EXPECT_TRUE(item(R"({"id":"t"})").toDebugString().contains("\"icon_url\": \"...removed...\""));

    QString line;
    // The temporary QDebug is destroyed at the end of the statement, so its text is complete in
    // line before the check. The expected text has no blank before "next": the stream comes back
    // from the operator without automatic spacing.
    QDebug(&line) << entry << "next";
    EXPECT_EQ(line, "app \"orva-ide\" version \"2020.1\" build \"201.6668.121\"next");
}

TEST(RemoteFeedItem, EqualityIdentityAndHash)
{
    // The four entries set two notions of sameness apart. sameObject has the same members in
    // another order; sameIdentity shares only id and build; otherBuild has the same id and version
    // but a build that differs as text.
    const RemoteFeedItem a = item(R"({"id":"t","version":"1.0","build":"11","major_version":{"order_value":4}})");
    const RemoteFeedItem sameObject = item(R"({"build":"11","id":"t","version":"1.0","major_version":{"order_value":4}})");
    const RemoteFeedItem sameIdentity = item(R"({"id":"t","version":"1.1","build":"11","name":"T"})");
    const RemoteFeedItem otherBuild = item(R"({"id":"t","version":"1.0","build":"11.0"})");

    EXPECT_TRUE(a == sameObject);
    EXPECT_FALSE(a != sameObject);
    // Equal entries must hash alike, or hashed containers would fail to find them.
    EXPECT_EQ(qHash(a), qHash(sameObject));
    EXPECT_TRUE(a != sameIdentity);
    EXPECT_TRUE(a.isEqualByID(sameIdentity));
    // The second overload takes a bare JSON object, so an entry can be matched without first being
    // wrapped.
    EXPECT_TRUE(a.isEqualByID(sameIdentity.toJson(false)));
    EXPECT_FALSE(a.isEqualByID(otherBuild)); // exact strings, not versions
    // Pins the formula: the hash of the id, plus that of the build, plus the major version's order
    // value, 4 here. The version text "1.0" plays no part.
    EXPECT_EQ(qHash(a), qHash(QStringLiteral("t"), 0) + qHash(QStringLiteral("11"), 0) + 4u);

    // The round trip needs the list type to be usable in a QVariant. value(0) gives a
    // default-built entry if the list comes back empty, so a failed conversion shows up as a
    // mismatch rather than a crash.
    const QVariant variant = QVariant::fromValue(QList<RemoteFeedItem> { a });
    EXPECT_EQ(variant.value<QList<RemoteFeedItem>>().value(0), a);
}

// Equality is that of the JSON values: objects that hold one value in
// another form (a whole number written with a fraction, members in another
// order) are equal, and a difference deep inside a member is seen.
TEST(RemoteFeedItem, EqualityFollowsTheJsonValues)
{
    // The unequal rows mark the limits: the number 1 is not the text "1", and an absent name is
    // not a null name. The icon row is there because a text icon is stored apart from the other
    // members and has to be compared as well.
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        { R"({"id":"t","size":1})", R"({"id":"t","size":1.0})", true },
        { R"({"id":"t","q":{"order_value":2}})", R"({"id":"t","q":{"order_value":2.0}})", true },
        { R"({"id":"t","q":{"a":1,"b":"x"}})", R"({"q":{"b":"x","a":1},"id":"t"})", true },
        { R"({"id":"t","name":"caf\u00e9"})", R"({"id":"t","name":"café"})", true },
        { R"({"id":"t","q":{"a":[1,{"b":"x"}]}})", R"({"id":"t","q":{"a":[1,{"b":"y"}]}})", false },
        { R"({"id":"t","size":1})", R"({"id":"t","size":1.5})", false },
        { R"({"id":"t","size":1})", R"({"id":"t","size":"1"})", false },
        { R"({"id":"t"})", R"({"id":"t","name":null})", false },
        { R"({"id":"t","icon_url":"data:a"})", R"({"id":"t","icon_url":"data:b"})", false },
    };
    // Each pair is compared both ways round, so a comparison that looks only at the members of its
    // left side is caught by the row with the extra null name.
    for (const auto& c : cases) {
        EXPECT_EQ(item(c.a) == item(c.b), c.equal) << c.a << " " << c.b;
        EXPECT_EQ(item(c.b) == item(c.a), c.equal) << c.a << " " << c.b;
    }
}

// A refresh's fresh entries that equal known ones (wherever they stand) are
// the known ones, with what was made from them; the others stay the fresh
// ones. The list equals the fresh list either way.
TEST(RemoteFeedItem, FreshEntriesEqualToKnownOnesAreTheKnownOnes)
{
    // Builds an entry whose icon depends on the type alone, for example "a" gives base64 "YQ==".
    // Changing the build or the description thus leaves the icon as it was.
    const auto entry = [](const char* type, const char* build, const char* description) {
        return RemoteFeedItem(QJsonObject { { "id", type }, { "build", build }, { "version", build }, { "description", description },
            { "icon_url", QStringLiteral("data:image/png;base64,") + QString::fromLatin1(QByteArray(type).toBase64()) } });
    };
    const QList<RemoteFeedItem> known { entry("a", "1", "A"), entry("b", "1", "B"), entry("c", "1", "C") };
    // Makes the page text of the known entries beforehand, so that there is something to be
    // carried over. Within this loop the variable hides the helper function of the same name.
    for (const RemoteFeedItem& item : known)
        item.pageJsonText();
    // The text made once per entry is shared by whatever holds that entry.
    const auto sameEntry
        = [](const RemoteFeedItem& x, const RemoteFeedItem& y) { return x.pageJsonText().constData() == y.pageJsonText().constData(); };

    struct Row {
        const char* name;
        QList<RemoteFeedItem> fresh;
        // The index in `known` each result entry must be, or -1 for none.
        QList<int> knownAt;
    };
    // Matching is by full equality, not by id and build: "B, changed" has the id and build of a
    // known entry and still gets -1. Order and length follow the fresh list, so in the fourth row
    // the new build comes first with -1, the old one maps to 0, "c" maps to 2, and the dropped "b"
    // does not return. One known entry may serve several fresh ones, as the { 1, 1 } row shows.
    const Row rows[] = {
        { "same order", { entry("a", "1", "A"), entry("b", "1", "B"), entry("c", "1", "C") }, { 0, 1, 2 } },
        { "another order", { entry("c", "1", "C"), entry("a", "1", "A"), entry("b", "1", "B") }, { 2, 0, 1 } },
        { "one changed", { entry("a", "1", "A"), entry("b", "1", "B, changed"), entry("c", "1", "C") }, { 0, -1, 2 } },
        { "a new build and one gone", { entry("a", "2", "A"), entry("a", "1", "A"), entry("c", "1", "C") }, { -1, 0, 2 } },
        { "twice the same", { entry("b", "1", "B"), entry("b", "1", "B") }, { 1, 1 } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QList<RemoteFeedItem> result = RemoteFeedItem::reuseKnown(row.fresh, known);
        EXPECT_EQ(result, row.fresh);
        ASSERT_EQ(result.size(), row.knownAt.size());
        for (int i = 0; i < result.size(); ++i) {
            const int at = row.knownAt.at(i);
            if (at >= 0)
                EXPECT_TRUE(sameEntry(result.at(i), known.at(at))) << i;
            else
                EXPECT_TRUE(std::none_of(known.begin(), known.end(), [&](const RemoteFeedItem& k) { return sameEntry(result.at(i), k); }))
                    << i;
            // A changed entry keeps the icon its page form names.
            EXPECT_EQ(result.at(i).toJson(true).value("icon_url"), row.fresh.at(i).toJson(true).value("icon_url")) << i;
        }
    }
    // With nothing known, the given entries come back themselves, along with their texts, and not
    // as copies that would need the text made again.
    const QList<RemoteFeedItem> nothingKnown = RemoteFeedItem::reuseKnown(known, {});
    EXPECT_EQ(nothingKnown, known);
    EXPECT_TRUE(sameEntry(nothingKnown.at(1), known.at(1)));
}

// An entry made again while an equal one is alive (a refresh parsing the
// entries of the feed it replaces) is that one, with what was made from it;
// one that differs is its own. Threads making and dropping the same entries
// at once each get a whole entry.
TEST(RemoteFeedItem, EntriesMadeAgainShareTheOneAlive)
{
    // Compares buffer addresses, not contents. Two separately made texts with the same bytes count
    // as different, which is what makes sharing visible.
    const auto sameEntry
        = [](const RemoteFeedItem& x, const RemoteFeedItem& y) { return x.pageJsonText().constData() == y.pageJsonText().constData(); };
    // Has to stay in scope for the checks that follow, because only an entry that is still alive
    // can be shared.
    const RemoteFeedItem alive = item(fullEntry);
    EXPECT_TRUE(sameEntry(item(fullEntry), alive));
    // Alters just the description, so id, build and icon still match the living entry and the
    // difference in one other member must be enough to keep them apart.
    QJsonObject changed = item(fullEntry).toJson(false);
    changed.insert("description", "Another IDE");
    EXPECT_FALSE(sameEntry(RemoteFeedItem(changed), alive));

    QList<QJsonObject> objects;
    for (const char* build : { "1", "2", "3" })
        objects << QJsonObject { { "id", "t" }, { "build", build }, { "icon_url", QStringLiteral("data:image/png;base64,AAEC") } };
    // QThread::create hands ownership to the caller, and the unique_ptr deletes each thread when
    // the vector goes.
    std::vector<std::unique_ptr<QThread>> threads;
    std::atomic<int> whole { 0 };
    // Each thread steps through the three objects from its own offset, (i + t) % 3, so threads 0,
    // 3 and 6 begin with the same one. As each entry is dropped at the end of its turn, making one
    // can coincide with the release of its equal in another thread. t is captured by value because
    // the loop changes it.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back(QThread::create([&objects, &whole, t] {
            for (int i = 0; i < 2000; ++i) {
                const QJsonObject& object = objects.at((i + t) % objects.size());
                const RemoteFeedItem made(object);
                // Checks both the plain form and the derived page text, so an entry picked up half
                // made or half released is not counted.
                if (made.toJson(false) == object && made.pageJsonText().contains(object.value("build").toString().toUtf8()))
                    ++whole;
            }
        }));
        threads.back()->start();
    }
    // Waiting must come before the count is read and before objects and whole, which the threads
    // use by reference, go out of scope. Destroying a QThread that still runs would abort the
    // program.
    for (const std::unique_ptr<QThread>& thread : threads)
        thread->wait();
    EXPECT_EQ(whole, 8 * 2000);
}

// Each row: a must come before b, and b must not come before a; equivalent
// pairs come before neither way.
TEST(RemoteFeedItem, Orderings)
{
    using Compare = bool (*)(const RemoteFeedItem&, const RemoteFeedItem&);
    // Both directions are stated for each pair, so a row with two false values means the entries
    // are equivalent for sorting.
    struct Row {
        const char* name;
        Compare compare;
        const char* a;
        const char* b;
        bool aFirst;
        bool bFirst;
    };
    // Newer builds come first and components compare as numbers: 10 beats 9, and 1.07 equals 1.7.
    // The major version's order value outranks the build, and a missing one counts as 0. For
    // quality the lower order value comes first, so a missing one leads. Names ignore case; by
    // character code "Beta" would precede "alpha". An empty build falls back to the version, so
    // 10.0 precedes 2.0.
    const Row rows[] = {
        { "last component 10 before 9", RemoteFeedItem::compareByVersion, R"({"build":"1.2.10"})", R"({"build":"1.2.9"})", true, false },
        { "higher major first", RemoteFeedItem::compareByVersion, R"({"build":"1","major_version":{"order_value":2}})",
            R"({"build":"9","major_version":{"order_value":1}})", true, false },
        { "no major after positive major", RemoteFeedItem::compareByVersion, R"({"build":"9"})",
            R"({"build":"1","major_version":{"order_value":1}})", false, true },
        { "equal versions", RemoteFeedItem::compareByVersion, R"({"build":"1.07"})", R"({"build":"1.7"})", false, false },
        { "version falls back", RemoteFeedItem::compareByVersion, R"({"version":"2.0"})", R"({"build":"","version":"10.0"})", false, true },
        { "more stable first", RemoteFeedItem::compareByQualityAndVersion, R"({"build":"1","quality":{"order_value":100}})",
            R"({"build":"2","quality":{"order_value":200}})", true, false },
        { "no quality first", RemoteFeedItem::compareByQualityAndVersion, R"({"build":"1"})",
            R"({"build":"2","quality":{"order_value":1}})", true, false },
        { "same quality then version", RemoteFeedItem::compareByQualityAndVersion, R"({"build":"1.10","quality":{"order_value":5}})",
            R"({"build":"1.9","quality":{"order_value":5}})", true, false },
        { "lower-case a before capital B", RemoteFeedItem::compareByNameAndVersion, R"({"name":"alpha","build":"1"})",
            R"({"name":"Beta","build":"2"})", true, false },
        { "name falls back to id", RemoteFeedItem::compareByNameAndVersion, R"({"id":"zeta","build":"1"})", R"({"name":"Eta","build":"2"})",
            false, true },
        { "same name then version", RemoteFeedItem::compareByNameAndVersion, R"({"name":"Tool","build":"1.10"})",
            R"({"name":"tool","build":"1.9"})", true, false },
        { "lexical: 10 before 9", RemoteFeedItem::compareByNameAndVersionLexical, R"({"name":"Tool","version":"10"})",
            R"({"name":"tool","version":"9"})", true, false },
        { "lexical: equal text", RemoteFeedItem::compareByNameAndVersionLexical, R"({"name":"TOOL","version":"1"})",
            R"({"name":"tool","version":"1"})", false, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.compare(item(row.a), item(row.b)), row.aFirst);
        // The swapped call guards the strict weak ordering that sorting needs: no pair may claim
        // to come first both ways.
        EXPECT_EQ(row.compare(item(row.b), item(row.a)), row.bFirst);
    }
}

// The marker file of an installed build holds toJson(false); reading it back
// gives the same entry, unknown keys and 64-bit sizes included.
TEST(RemoteFeedItem, MarkerFileRoundTrip)
{
    // "released" and "x" have no getter used here and stand for unknown keys. The size, 5 * 2^30,
    // is above 4294967295 and so too large even for an unsigned 32-bit number.
    const RemoteFeedItem entry = item(R"({"id":"t","version":"1","released":"2020-01-01","x":{"y":[1,"z"]},
        "package":{"type":"tar.gz","size":5368709120}})");
    // The directory and the marker in it are removed when this object goes out of scope, also when
    // an ASSERT leaves the test early.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile marker(dir.filePath(".feed"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    // write() returns -1 on an error, so a failed write stops the test here and not as a puzzling
    // mismatch after reading.
    ASSERT_GT(marker.write(QJsonDocument(entry.toJson(false)).toJson(QJsonDocument::Indented)), 0);
    // Closing flushes the buffered bytes to disk and lets the same QFile be opened again for
    // reading.
    marker.close();
    ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
    const RemoteFeedItem reread(QJsonDocument::fromJson(marker.readAll()).object());
    EXPECT_EQ(reread, entry);
    EXPECT_EQ(reread.getDownloadSize(), Q_INT64_C(5368709120));
}
