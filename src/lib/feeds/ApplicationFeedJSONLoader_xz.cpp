#include "feeds/ApplicationFeedJSONLoader.h"

#include <QDebug>

#include <lzma.h>

#include <cstdint>
#include <memory>

namespace {

constexpr size_t OUTPUT_BUFFER_SIZE = 131072;

// The decoder must take a 64 MiB dictionary and refuse the next larger one
// (96 MiB; an LZMA2 dictionary is 2^n or 3 * 2^(n-1) bytes). liblzma counts
// its own state on top of the dictionary, so the limit leaves room for it.
constexpr uint64_t DICTIONARY_LIMIT = uint64_t(1) << 26;
constexpr uint64_t DECODER_MEMORY_LIMIT = DICTIONARY_LIMIT + (uint64_t(8) << 20);

// A feed's JSON is held in memory whole; a stream that expands past this is
// refused instead of exhausting memory.
constexpr qint64 MAX_OUTPUT_SIZE = qint64(256) << 20;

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

Result<QByteArray> decodeXZ(lzma_stream* stream, const QByteArray& data)
{
    const std::unique_ptr<uint8_t[]> bufferStorage(new uint8_t[OUTPUT_BUFFER_SIZE]);
    uint8_t* const buffer = bufferStorage.get();
    stream->next_in = reinterpret_cast<const uint8_t*>(data.constData());
    stream->avail_in = size_t(data.size());
    stream->next_out = buffer;
    stream->avail_out = OUTPUT_BUFFER_SIZE;

    QByteArray output;
    lzma_ret code;
    for (;;) {
        code = lzma_code(stream, LZMA_FINISH);
        if (stream->avail_out == 0) {
            if (output.size() + qint64(OUTPUT_BUFFER_SIZE) > MAX_OUTPUT_SIZE)
                return errorResult(errorText(LZMA_MEMLIMIT_ERROR));
            output.append(reinterpret_cast<const char*>(buffer), int(OUTPUT_BUFFER_SIZE));
            stream->next_out = buffer;
            stream->avail_out = OUTPUT_BUFFER_SIZE;
        }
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
    const size_t rest = OUTPUT_BUFFER_SIZE - stream->avail_out;
    if (output.size() + qint64(rest) > MAX_OUTPUT_SIZE)
        return errorResult(errorText(LZMA_MEMLIMIT_ERROR));
    output.append(reinterpret_cast<const char*>(buffer), int(rest));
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
