/*
 * Builds small XML documents from text and checks which open time is found for a raw project path.
 * One document holds the odd cases side by side, and a table gives the time expected for each key.
 */
#include "toolconfig/RecentProjectOpenTimes.h"

#include <gtest/gtest.h>

namespace {

QDomDocument parsed(const QString& text)
{
    QDomDocument document;
    EXPECT_TRUE(document.setContent(text));
    return document;
}

// Each word of values becomes one timestamp option, so "12x 100 200" gives three and an empty text
// none. The option named other must not be taken for a time.
QString entry(const QString& key, const QString& values)
{
    QString options;
    for (const QString& value : values.split(' ', Qt::SkipEmptyParts))
        options += "<option name=\"projectOpenTimestamp\" value=\"" + value + "\"/>";
    return "<entry key=\"" + key + "\"><value><RecentProjectMetaInfo><option name=\"other\" value=\"5\"/>" + options
        + "</RecentProjectMetaInfo></value></entry>";
}

} // namespace

// One walk of the file gives every project's time as the per-project search
// of the document did: the first "additionalInfo" option's map, the first
// entry of a key, the first timestamp that is a number.
TEST(RecentProjectOpenTimes, FirstEntryOfAKeyAndFirstNumberWin)
{
    // Key a gives 100, since 12x is no number and the later entry with 300 is ignored. Key bad
    // stays without a time, because its first entry counts even though only the second has a
    // number. The entry without a key attribute is not the empty key, which gets 700 and not 600.
    const RecentProjectOpenTimes times(parsed("<application><component>"
                                              "<option name=\"recentPaths\"><list/></option>"
                                              "<option name=\"additionalInfo\"><map>"
        + entry("a", "12x 100 200") + entry("a", "300") + entry("none", "") + entry("bad", "x") + entry("bad", "400") + "<group>"
        + entry("nested", "500") + "</group>" + "<entry><value><RecentProjectMetaInfo>"
        + "<option name=\"projectOpenTimestamp\" value=\"600\"/></RecentProjectMetaInfo></value></entry>" + entry("", "700")
        + "</map></option>"
          "<option name=\"additionalInfo\"><map>"
        + entry("second", "800") + "</map></option></component></application>"));

    const struct {
        const char* rawPath;
        qint64 expected; // -1: none
    } rows[] = { { "a", 100 }, { "none", -1 }, { "bad", -1 }, { "nested", 500 }, { "", 700 }, { "second", -1 }, { "missing", -1 } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rawPath);
        const std::optional<QDateTime> time = times.openTime(QString::fromUtf8(row.rawPath));
        EXPECT_EQ(time.has_value(), row.expected >= 0);
        if (time.has_value()) {
            EXPECT_EQ(time->toMSecsSinceEpoch(), row.expected);
        }
    }
    EXPECT_FALSE(RecentProjectOpenTimes(parsed("<application/>")).openTime("a").has_value());
}
