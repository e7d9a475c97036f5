/*
 * Pins down what the lenient FeedJson readers return when a value is missing, has another type or
 * is out of range: a default, not an error. The values come out of Qt's parser and are not built
 * in code, so number forms such as 2.0 and 1e19 are read as they would be from a feed. Each row
 * goes through six readers.
 */
#include "feeds/FeedJson.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

QJsonValue member(const char* json)
{
    // A bare value such as 12 is wrapped under a key, as QJsonDocument expects an object or an
    // array at the top.
    const QByteArray document = QByteArray("{\"v\":") + json + "}";
    return QJsonDocument::fromJson(document).object().value(QStringLiteral("v"));
}

} // namespace

// One row per JSON text under the key: what each rule reads from it.
TEST(FeedJson, LenientReadsTable)
{
    struct Row {
        const char* json; // nullptr: the key is missing
        const char* text;
        int int32;
        qint64 int64;
        bool boolWithTrueFallback;
    };
    // Numbers out of range read as 0 and are not clipped: 2147483648 is 0 as int but whole as
    // int64. A fraction such as 1.5 also gives 0, while 2.0 gives 2. 9007199254740993 is 2^53 + 1,
    // which a double cannot hold, so a detour through double would fail that row.
    const Row rows[] = {
        { nullptr, "", 0, 0, true },
        { "\"abc\"", "abc", 0, 0, true },
        { "\"\"", "", 0, 0, true },
        { "\"12\"", "12", 0, 0, true },
        { "12", "", 12, 12, true },
        { "-7", "", -7, -7, true },
        { "1.5", "", 0, 0, true },
        { "2.0", "", 2, 2, true },
        { "2147483647", "", 2147483647, 2147483647LL, true },
        { "2147483648", "", 0, 2147483648LL, true },
        { "-2147483648", "", -2147483647 - 1, -2147483648LL, true },
        { "-2147483649", "", 0, -2147483649LL, true },
        { "3221225472", "", 0, 3221225472LL, true },
        { "9007199254740993", "", 0, 9007199254740993LL, true },
        { "9223372036854775807", "", 0, 9223372036854775807LL, true },
        { "1e19", "", 0, 0, true },
        { "3e9", "", 0, 3000000000LL, true },
        { "false", "", 0, 0, false },
        { "true", "", 0, 0, true },
        { "null", "", 0, 0, true },
        { "[1]", "", 0, 0, true },
        { "{\"a\":1}", "", 0, 0, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json ? row.json : "(missing)");
        const QJsonValue value = row.json ? member(row.json) : QJsonValue(QJsonValue::Undefined);
        EXPECT_EQ(FeedJson::toString(value), QString::fromUtf8(row.text));
        EXPECT_EQ(FeedJson::toInt(value), row.int32);
        EXPECT_EQ(FeedJson::toInt64(value), row.int64);
        EXPECT_EQ(FeedJson::toBool(value, true), row.boolWithTrueFallback);
        // The first character of the JSON text tells which rows must give a filled object or
        // array.
        EXPECT_EQ(FeedJson::toObject(value).isEmpty(), !(row.json && row.json[0] == '{'));
        EXPECT_EQ(FeedJson::toArray(value).isEmpty(), !(row.json && row.json[0] == '['));
    }
}
