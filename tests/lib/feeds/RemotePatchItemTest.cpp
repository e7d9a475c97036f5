/*
 * Builds patch items from JSON text and checks what they give back. One table covers the getters,
 * the validity check and the way back to JSON, including fields that are missing or of the wrong
 * type. The second test covers the version order in both directions, equality and the debug text.
 */
#include "feeds/RemotePatchItem.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// QJsonDocument::fromJson does not throw on malformed text: it gives a null document whose
// object() is empty, so a typo in a row would read like the {} row.
RemotePatchItem patch(const char* json) { return RemotePatchItem(QJsonDocument::fromJson(QByteArray(json)).object()); }

} // namespace

TEST(RemotePatchItem, LenientReads)
{
    struct Row {
        const char* json;
        const char* from;
        const char* to;
        qint64 size;
        bool valid;
    };
    // 4294967296 is 2^32, one more than 32 bits can hold. A fractional size reads as 0 and leaves
    // the item valid, while a numeric from_build reads as empty text and makes it invalid, as does
    // a missing application_id.
    const Row rows[] = {
        { R"({"application_id":"t","from_build":"1.1","to_build":"1.2","size":1024,"url":"u","os":"linux"})", "1.1", "1.2", 1024, true },
        { R"({"application_id":"t","from_build":"1.1","to_build":"1.2","size":4294967296})", "1.1", "1.2", Q_INT64_C(4294967296), true },
        { R"({"application_id":"t","from_build":"1.1","to_build":"1.2","size":10.5})", "1.1", "1.2", 0, true },
        { R"({"application_id":"t","from_build":"1.1","to_build":""})", "1.1", "", 0, false },
        { R"({"application_id":"t","from_build":11,"to_build":"1.2"})", "", "1.2", 0, false },
        { R"({"from_build":"1.1","to_build":"1.2"})", "1.1", "1.2", 0, false },
        { R"({})", "", "", 0, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        const RemotePatchItem item = patch(row.json);
        EXPECT_EQ(item.getBuildFrom(), QString::fromUtf8(row.from));
        EXPECT_EQ(item.getBuildTo(), QString::fromUtf8(row.to));
        EXPECT_EQ(item.getDownloadSize(), row.size);
        EXPECT_EQ(item.isValid(), row.valid);
        // The object must come back whole: the "os" key and the from_build of 11, which its getter
        // gives as empty text, are both still there.
        EXPECT_EQ(item.toJson(), QJsonDocument::fromJson(QByteArray(row.json)).object());
    }
    EXPECT_EQ(patch(R"({"application_id":"t","url":"https://p.test/a.patch"})").getDownloadUrl(), "https://p.test/a.patch");
    EXPECT_EQ(patch(R"({"application_id":"t","url":1})").getDownloadUrl(), "");
}

TEST(RemotePatchItem, OrderingEqualityAndDebugForm)
{
    struct Row {
        const char* a;
        const char* b;
        bool aFirst;
        bool bFirst;
    };
    // Parts of a version compare as numbers, so 1.9 comes before 1.10. In the second row
    // from_build decides although to_build would say the opposite. In the third 1.07 and 1.7 count
    // as the same version, and neither item goes first even though to_build differs.
    const Row rows[] = {
        { R"({"from_build":"1.1","to_build":"1.9"})", R"({"from_build":"1.1","to_build":"1.10"})", true, false },
        { R"({"from_build":"1.9","to_build":"2.0"})", R"({"from_build":"1.10","to_build":"1.11"})", true, false },
        { R"({"from_build":"1.07","to_build":"2"})", R"({"from_build":"1.7","to_build":"3"})", false, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " / " + row.b);
        EXPECT_EQ(RemotePatchItem::compareByVersion(patch(row.a), patch(row.b)), row.aFirst);
        // The swapped call tells a tie from a real order: false one way could mean either.
        EXPECT_EQ(RemotePatchItem::compareByVersion(patch(row.b), patch(row.a)), row.bFirst);
    }

    const RemotePatchItem a = patch(R"({"application_id":"t","from_build":"1","to_build":"2","size":3})");
    // The order of keys in the text does not matter, but a differing size alone makes two items
    // unequal.
    EXPECT_TRUE(a == patch(R"({"size":3,"to_build":"2","from_build":"1","application_id":"t"})"));
    EXPECT_TRUE(a != patch(R"({"application_id":"t","from_build":"1","to_build":"2","size":4})"));

    QString line;
    QDebug(&line) << a;
    EXPECT_EQ(line, "[ patch app \"t\"  \"1\" -> \"2\" ]");
}
