#include "TestXz.h"

#include "feeds/ApplicationFeedJSONLoader.h"
#include "support/MessageRecorder.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace {

const QString UNSUPPORTED_CHECK = QStringLiteral("Unsupported check; not verifying file integrity");

Result<QByteArray> extract(const QByteArray& data) { return ApplicationFeedJSONLoader(nullptr).extractXZ(data); }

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
    const QByteArray bomb = TestXz::compressZeros(257 * 1024 * 1024);
    ASSERT_LT(bomb.size(), 1024 * 1024);
    // Followed by other bytes the stream has no index at the end to size the
    // output by; the output grows until it meets the bound instead.
    for (const QByteArray& input : { bomb, bomb + "junk" }) {
        const Result<QByteArray> result = extract(input);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, QStringLiteral("Memory usage limit reached"));
    }
}

namespace {

// Text that compresses well, so that a short stream expands far past any
// guess made from its own size.
QByteArray patternedBytes(int size)
{
    QByteArray bytes;
    bytes.reserve(size);
    for (int i = 0; bytes.size() < size; ++i)
        bytes += QByteArray::number(i % 1000) + ',';
    bytes.truncate(size);
    return bytes;
}

} // namespace

TEST(XzDecompression, SizesTheOutputFromTheIndexOrByGrowing)
{
    // The index at the end of the input names the size to reserve; without
    // one (bytes after the stream) the output starts at 64 KiB + 1 and
    // doubles, so the sizes around those steps are the edges. The index at the
    // end may also belong to a later stream, larger or smaller than the first.
    const QByteArray small = patternedBytes(1000);
    const QByteArray large = patternedBytes(3 << 20);
    const struct {
        const char* name;
        QByteArray expected;
        QByteArray after;
    } cases[] = {
        { "indexed, empty", QByteArray(), QByteArray() },
        { "indexed, one byte", patternedBytes(1), QByteArray() },
        { "indexed, 65537 bytes", patternedBytes(65537), QByteArray() },
        { "indexed, large", large, QByteArray() },
        { "no index, empty", QByteArray(), "junk" },
        { "no index, 65536 bytes", patternedBytes(65536), "junk" },
        { "no index, 65537 bytes", patternedBytes(65537), "junk" },
        { "no index, 65538 bytes", patternedBytes(65538), "junk" },
        { "no index, 131074 bytes", patternedBytes(131074), "junk" },
        { "no index, 131075 bytes", patternedBytes(131075), "junk" },
        { "no index, large", large, "junk" },
        { "index of a larger later stream", small, TestXz::compress(large) },
        { "index of a smaller later stream", large, TestXz::compress(small) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<QByteArray> result = extract(TestXz::compress(c.expected) + c.after);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.value.size(), c.expected.size());
        EXPECT_TRUE(result.value == c.expected);
        // Room reserved for a later stream's content is given back.
        EXPECT_LE(result.value.capacity(), c.expected.size() + c.expected.size() / 8 + 4096);
    }
}

TEST(XzDecompression, AcceptsContentExactlyAtTheOutputBound)
{
    // Zeros: the stream stays small however long the content is. The output
    // has room for one byte past the bound, sized from the index or grown.
    constexpr int bound = 256 * 1024 * 1024;
    const QByteArray atBound = TestXz::compressZeros(bound);
    for (const QByteArray& input : { atBound, atBound + "junk" }) {
        const Result<QByteArray> result = extract(input);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.value.size(), bound);
    }
}
