#include "feeds/ApplicationFeedJSONLoader.h"

#include <QDebug>

#include <lzma.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace {

// The decoder must take a 64 MiB dictionary and refuse the next larger one
// (96 MiB; an LZMA2 dictionary is 2^n or 3 * 2^(n-1) bytes). liblzma counts
// its own state on top of the dictionary, so the limit leaves room for it.
constexpr uint64_t DICTIONARY_LIMIT = uint64_t(1) << 26;
constexpr uint64_t DECODER_MEMORY_LIMIT = DICTIONARY_LIMIT + (uint64_t(8) << 20);

// A feed's JSON is held in memory whole; a stream that expands past this is
// refused instead of exhausting memory.
constexpr qint64 MAX_OUTPUT_SIZE = qint64(256) << 20;
constexpr qint64 MIN_OUTPUT_CAPACITY = 65536;
// Enough for the index of a stream of thousands of blocks; a larger one
// only loses its size hint.
constexpr uint64_t INDEX_MEMORY_LIMIT = uint64_t(1) << 20;

QString errorText(lzma_ret code)
{
    switch (code) {
    case LZMA_MEM_ERROR:
        return QStringLiteral("Memory allocation failed");
    case LZMA_MEMLIMIT_ERROR:
        return QStringLiteral("Memory usage limit reached");
    case LZMA_FORMAT_ERROR:
        return QStringLiteral("Not a .xz file");
    case LZMA_OPTIONS_ERROR:
        return QStringLiteral("Unsupported options in the .xz headers");
    case LZMA_DATA_ERROR:
    case LZMA_BUF_ERROR:
        return QStringLiteral("File is corrupt");
    default:
        return QStringLiteral("Unexpected outcome");
    }
}

// The checks the program has always verified itself; for any other check the
// user is warned that integrity is not verified by that check.
bool isVerifiedCheck(lzma_check check)
{
    return check == LZMA_CHECK_NONE || check == LZMA_CHECK_CRC32 || check == LZMA_CHECK_CRC64;
}

// The size the stream's index records for its whole content, read from the
// footer at the end of data; nothing when data does not end with an .xz
// stream (trailing bytes, padding, damage). Only a hint for the first
// allocation: the decoder checks the index against the blocks it decoded,
// and the bytes at the end may belong to a later stream than the first.
std::optional<qint64> indexedSize(const QByteArray& data)
{
    const auto* const end = reinterpret_cast<const uint8_t*>(data.constData()) + data.size();
    if (data.size() < 2 * LZMA_STREAM_HEADER_SIZE)
        return std::nullopt;
    lzma_stream_flags footer;
    if (lzma_stream_footer_decode(&footer, end - LZMA_STREAM_HEADER_SIZE) != LZMA_OK)
        return std::nullopt;
    if (footer.backward_size > lzma_vli(data.size() - 2 * LZMA_STREAM_HEADER_SIZE))
        return std::nullopt;
    lzma_index* index = nullptr;
    uint64_t memoryLimit = INDEX_MEMORY_LIMIT;
    size_t position = 0;
    const size_t indexSize = size_t(footer.backward_size);
    if (lzma_index_buffer_decode(&index, &memoryLimit, nullptr, end - LZMA_STREAM_HEADER_SIZE - indexSize, &position, indexSize) != LZMA_OK)
        return std::nullopt;
    const lzma_vli size = lzma_index_uncompressed_size(index);
    lzma_index_end(index, nullptr);
    return qint64(qMin(size, lzma_vli(MAX_OUTPUT_SIZE)));
}

// The decoder writes straight into the one output array. One byte of room
// past the recorded size lets the end of the stream be seen without growing;
// a stream without a usable index starts from a guess and doubles.
qint64 initialCapacity(const QByteArray& data)
{
    const std::optional<qint64> recorded = indexedSize(data);
    const qint64 guess = recorded ? *recorded : qMax(MIN_OUTPUT_CAPACITY, qint64(data.size()) * 4);
    return qMin(guess + 1, MAX_OUTPUT_SIZE + 1);
}

Result<QByteArray> decodeXZ(lzma_stream* stream, const QByteArray& data)
{
    stream->next_in = reinterpret_cast<const uint8_t*>(data.constData());
    stream->avail_in = size_t(data.size());

    QByteArray output(int(initialCapacity(data)), Qt::Uninitialized);
    stream->next_out = reinterpret_cast<uint8_t*>(output.data());
    stream->avail_out = size_t(output.size());

    lzma_ret code;
    for (;;) {
        if (stream->avail_out == 0) {
            // Room for at most one byte past the bound: that byte tells a
            // stream that ends exactly at the bound from one that goes on.
            const qint64 used = output.size();
            output.resize(int(qMin(qMax(used * 2, MIN_OUTPUT_CAPACITY), MAX_OUTPUT_SIZE + 1)));
            stream->next_out = reinterpret_cast<uint8_t*>(output.data()) + used;
            stream->avail_out = size_t(output.size() - used);
        }
        code = lzma_code(stream, LZMA_FINISH);
        if (stream->total_out > uint64_t(MAX_OUTPUT_SIZE))
            return errorResult(errorText(LZMA_MEMLIMIT_ERROR));
        if (code == LZMA_OK)
            continue;
        if (code == LZMA_GET_CHECK) {
            if (!isVerifiedCheck(lzma_get_check(stream)))
                qWarning() << "Unsupported check; not verifying file integrity";
            continue;
        }
        if (code == LZMA_UNSUPPORTED_CHECK) {
            qWarning() << "Unsupported check; not verifying file integrity";
            continue;
        }
        break;
    }

    if (code != LZMA_STREAM_END)
        return errorResult(errorText(code));
    const int produced = int(stream->total_out);
    output.resize(produced);
    // A hint from a later stream may have reserved far more than was used.
    if (output.capacity() - produced > produced / 8 + 4096)
        output.squeeze();
    return valueResult(output);
}

} // namespace

Result<QByteArray> ApplicationFeedJSONLoader::extractXZ(const QByteArray& data) const
{
    lzma_stream stream = LZMA_STREAM_INIT;
    // Without LZMA_CONCATENATED decoding ends with the first stream; bytes
    // after it are ignored.
    if (lzma_stream_decoder(&stream, DECODER_MEMORY_LIMIT, LZMA_TELL_ANY_CHECK | LZMA_TELL_UNSUPPORTED_CHECK) != LZMA_OK)
        return errorResult("Memory allocation failed");
    std::unique_ptr<lzma_stream, decltype(&lzma_end)> guard(&stream, &lzma_end);
    return decodeXZ(&stream, data);
}
