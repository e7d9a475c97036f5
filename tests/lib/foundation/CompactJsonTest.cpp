/*
 * Compares the text from CompactJson with QJsonDocument's compact form, byte for byte, and lists
 * objects for which it gives no value. The contract for a caller is a text equal to Qt's or none
 * at all, in which case Qt's writer has to do the work.
 */
#include "foundation/CompactJson.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Every kind of value a feed entry can hold comes out as Qt's writer puts it.
TEST(CompactJson, WritesWhatQtsWriterWrites)
{
    const QJsonObject nested { { "array", QJsonArray { 1, -2, 2.5, "x", QJsonArray {}, QJsonObject {}, true, false, QJsonValue() } },
        { "object", QJsonObject { { "deeper", QJsonObject { { "a", "b" } } } } } };
    // The integers sit where CBOR changes the length of a number: 23 fits in the first byte and 24
    // needs another, then come the steps at 256, 65536 and 4294967296. 9007199254740993 is 2^53 +
    // 1, which a double rounds to 9007199254740992.
    const QList<QJsonObject> objects {
        {},
        { { "icon_url", "data:image/png;base64,AAAA" } },
        { { "icon_url", 42 }, { "id", "tool" } },
        { { "a", 1 }, { "z", 2 } },
        { { "icon", 1 }, { "icon_urls", 2 }, { "icon_ur", 3 }, { "Icon_url", 4 }, { "~", 5 } },
        { { "text", "quote \" backslash \\ slash / controls \b\f\n\r\t \x01 \x1f end" } },
        { { "escaped \"key\"\n", "value" } },
        { { "integers",
            QJsonArray { 0, 1, -1, 23, 24, 255, 256, 65535, 65536, 4294967295.0, 4294967296.0, 9007199254740993.0, -9007199254740993.0,
                double(std::numeric_limits<qint64>::max()), double(std::numeric_limits<qint64>::min()) } } },
        { { "doubles",
            QJsonArray { 0.1, -0.0, 1e21, 1e-7, 123456.789, 5e8, 1.5e300, -2.25, 3.0e-320, 1e19, -1e19, 18446744073709551616.0,
                18446744073709549568.0, 1e15 + 0.5, 0.5, std::numeric_limits<double>::infinity(), std::nan("") } } },
        { { "size", 500000000.0 }, { "package", QJsonObject { { "type", "tar.gz" }, { "size", 2147483648.0 } } } },
        nested,
    };
    for (const QJsonObject& object : objects) {
        const QByteArray expected = QJsonDocument(object).toJson(QJsonDocument::Compact);
        SCOPED_TRACE(expected.constData());
        const std::optional<QByteArray> text = CompactJson::text(object);
        // Stops the test here, since reading an empty optional below would be undefined.
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, expected);
    }
}

// Qt escapes characters outside ASCII from their UTF-16 form; such objects
// are left to it, as are texts with a '?', the form a lone surrogate takes
// in CBOR.
TEST(CompactJson, LeavesTextsOutsideAsciiToQt)
{
    // One such text anywhere leaves the whole object without a result: in a value, in a key, in an
    // array's element or as the '?' of an address.
    for (const QJsonObject& object :
        { QJsonObject { { "name", QString::fromUtf8("Caf\xc3\xa9") } }, QJsonObject { { QString::fromUtf8("k\xc3\xa9y"), 1 } },
            QJsonObject { { "list", QJsonArray { QString(QChar(0xd800)) } } }, QJsonObject { { "url", "https://host/file?token=1" } } })
        EXPECT_FALSE(CompactJson::text(object).has_value());
}
