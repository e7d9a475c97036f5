/*
 * Checks the split between icon texts kept as they are and data URLs held as decoded bytes. One
 * table pairs each text with the form expected for it; every row is turned into a held value, read
 * back through its accessors, and then compared with the values made from all rows. The pairwise
 * step relies on the table having no text twice, so a new row must differ from the others.
 */
#include "feeds/IconDataUrl.h"

#include <gtest/gtest.h>

#include <vector>

// Every text comes back exactly as given; only a data URL whose payload is
// the padded Base64 writing of its bytes is held as those bytes, and two held
// forms are equal exactly when their texts are.
TEST(IconDataUrl, HoldsBase64DataUrlsAsBytesAndGivesEveryTextBack)
{
    struct Row {
        QString text;
        bool decoded;
    };
    // The length is given because the bytes include a zero, at which a plain C string would end,
    // dropping the last two of the ten.
    const QByteArray bytes("\x89PNG\r\n\x1a\n\x00\xff", 10);
    const std::vector<Row> rows {
        { QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64()), true },
        { QStringLiteral("data:image/png;base64,AA=="), true },
        { QStringLiteral("data:image/png;base64,AAE="), true },
        { QStringLiteral("data:image/svg+xml;base64,PHN2Zz4="), true },
        { QStringLiteral("data:image/png;base64,"), true },
        // Another writing of the same bytes, or none at all: kept as text.
        { QStringLiteral("data:image/png;base64,AAF="), false },
        { QStringLiteral("data:image/png;base64,AB=="), false },
        { QStringLiteral("data:image/png;base64,AAE"), false },
        { QStringLiteral("data:image/png;base64,AA=E"), false },
        { QStringLiteral("data:image/png;base64,AAEC\n"), false },
        { QStringLiteral("data:image/png;base64,AA-_"), false },
        { QStringLiteral("data:image/png;base64,AAE\u00e9"), false },
        { QStringLiteral("data:;base64,AAEC"), false },
        { QStringLiteral("data:image png;base64,AAEC"), false },
        { QStringLiteral("data:image/png;charset=x;base64,AAEC"), false },
        { QStringLiteral("data:image/png;BASE64,AAEC"), false },
        { QStringLiteral("prefix data:image/png;base64,AAEC"), false },
        { QStringLiteral("data:image/svg+xml;utf8,<svg>\u00e9\u20ac</svg>"), false },
        { QStringLiteral("/usr/share/icons/orva.png"), false },
        { QString(), false },
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.text.toStdString());
        const IconDataUrl held = IconDataUrl::fromText(row.text);
        EXPECT_FALSE(held.isNull());
        EXPECT_EQ(held.isDecoded(), row.decoded);
        EXPECT_EQ(held.text(), row.text);
        EXPECT_EQ(held.utf8(), row.text.toUtf8());
        EXPECT_EQ(held.isEmpty(), row.text.isEmpty());
        if (row.decoded) {
            const int comma = row.text.indexOf(QLatin1Char(','));
            EXPECT_EQ(held.decodedBytes(), QByteArray::fromBase64(row.text.mid(comma + 1).toLatin1()));
            // The type lies between "data:" (5 characters) and ";base64" (7 characters) before the
            // comma. For "data:image/png;base64," the comma is at 21, so 21 - 5 - 7 leaves the 9
            // characters of image/png.
            EXPECT_EQ(held.mediaType(), row.text.mid(5, comma - 5 - 7));
        }
        for (size_t j = 0; j < rows.size(); ++j) {
            const IconDataUrl other = IconDataUrl::fromText(rows[j].text);
            // AAE= and AAF= decode to the same two bytes, 00 01, and must still compare unequal,
            // since each has to give back its own text.
            EXPECT_EQ(held == other, i == j) << rows[j].text.toStdString();
            if (i == j) {
                EXPECT_EQ(qHash(held), qHash(other));
            }
        }
    }
    EXPECT_TRUE(IconDataUrl().isNull());
    // An empty text is a held value too, distinct from having no value.
    EXPECT_NE(IconDataUrl(), IconDataUrl::fromText(QString()));
}
