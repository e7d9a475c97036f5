#include "TestXz.h"

#include "feeds/ApplicationFeedJSONLoader.h"
#include "support/MessageRecorder.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace {

const QString UNSUPPORTED_CHECK = QStringLiteral("Unsupported check; not verifying file integrity");

Result<QByteArray> extract(const QByteArray& data)
{
    return ApplicationFeedJSONLoader(nullptr).extractXZ(data);
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator generator(42);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

} // namespace

TEST(XzDecompression, DecodesWholeStreamsOfAnySize)
{
    // 131072 bytes fill the output buffer exactly once; the sizes around it
    // catch a piece appended twice or lost at the end.
    for (const int size : { 0, 1, 131071, 131072, 131073, 3 * 131072 + 17 }) {
        SCOPED_TRACE(size);
        const QByteArray data = randomBytes(size);
        const Result<QByteArray> result = extract(TestXz::compress(data));
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.value.size(), size);
        EXPECT_TRUE(result.value == data);
    }
}

TEST(XzDecompression, VerifiesKnownChecksAndWarnsOnceForOthers)
{
    const QByteArray data = randomBytes(5000);
    const struct {
        lzma_check check;
        int warnings;
    } cases[] = { { LZMA_CHECK_NONE, 0 }, { LZMA_CHECK_CRC32, 0 }, { LZMA_CHECK_CRC64, 0 }, { LZMA_CHECK_SHA256, 1 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.check));
        MessageRecorder recorder;
        const Result<QByteArray> result = extract(TestXz::compress(data, c.check));
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_TRUE(result.value == data);
        EXPECT_EQ(recorder.count(QtWarningMsg, UNSUPPORTED_CHECK), c.warnings);
    }
}

TEST(XzDecompression, IgnoresDataAfterTheFirstStream)
{
    const QByteArray first = QByteArray("first stream");
    const Result<QByteArray> result = extract(TestXz::compress(first) + TestXz::compress("second stream") + "junk");
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.value, first);
}

TEST(XzDecompression, AcceptsA64MiBDictionary)
{
    const QByteArray data = randomBytes(1000);
    const Result<QByteArray> result = extract(TestXz::withDictionaryByte(TestXz::compress(data), 28));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_TRUE(result.value == data);
}

TEST(XzDecompression, ReportsBrokenStreams)
{
    const QByteArray data = randomBytes(20000);
    const QByteArray good = TestXz::compress(data);
    QByteArray damagedBlock = good;
    damagedBlock[good.size() / 2] = char(damagedBlock.at(good.size() / 2) ^ 0x55);
    const QByteArray text = QByteArray(2000, 'a');
    QByteArray wrongCheck = TestXz::compress(text);
    const quint64 crc = lzma_crc64(reinterpret_cast<const uint8_t*>(text.constData()), size_t(text.size()), 0);
    const int checkAt = wrongCheck.indexOf(QByteArray(reinterpret_cast<const char*>(&crc), sizeof(crc)));
    ASSERT_GT(checkAt, 12);
    wrongCheck[checkAt] = char(wrongCheck.at(checkAt) ^ 0x01);

    const QString corrupt = QStringLiteral("File is corrupt");
    const struct {
        const char* name;
        QByteArray input;
        QString error;
    } cases[] = {
        { "empty", QByteArray(), corrupt },
        { "short junk", QByteArray("0123456789a"), corrupt },
        { "junk of header length", QByteArray("0123456789ab"), QStringLiteral("Not a .xz file") },
        { "cut inside the stream header", good.left(8), corrupt },
        { "cut inside the block", good.left(good.size() / 2), corrupt },
        { "cut before the footer ends", good.left(good.size() - 1), corrupt },
        { "damaged block", damagedBlock, corrupt },
        { "wrong CRC64", wrongCheck, corrupt },
        { "96 MiB dictionary", TestXz::withDictionaryByte(good, 29), QStringLiteral("Memory usage limit reached") },
        { "reserved stream flag", TestXz::withReservedStreamFlag(good), QStringLiteral("Unsupported options in the .xz headers") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<QByteArray> result = extract(c.input);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
        EXPECT_TRUE(result.value.isEmpty());
    }
}

TEST(XzDecompression, RefusesToExpandPastTheOutputBound)
{
    // Zeros compress to almost nothing: a small input that would expand
    // without bound if nothing stopped it.
    const QByteArray bomb = TestXz::compress(QByteArray(257 * 1024 * 1024, '\0'));
    ASSERT_LT(bomb.size(), 1024 * 1024);
    const Result<QByteArray> result = extract(bomb);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, QStringLiteral("Memory usage limit reached"));
}
