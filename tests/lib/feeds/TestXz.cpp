#include "TestXz.h"

#include <QtEndian>

#include <sys/mman.h>

#include <stdexcept>

namespace {

constexpr int STREAM_HEADER_SIZE = 12;

int skipVarint(const QByteArray& bytes, int pos)
{
    while (quint8(bytes.at(pos)) & 0x80)
        ++pos;
    return pos + 1;
}

void fixCrc(QByteArray& bytes, int start, int length)
{
    const quint32 crc = lzma_crc32(reinterpret_cast<const uint8_t*>(bytes.constData()) + start, size_t(length), 0);
    qToLittleEndian(crc, reinterpret_cast<uchar*>(bytes.data()) + start + length);
}

} // namespace

QByteArray TestXz::compress(const QByteArray& data, lzma_check check) { return encode(data, check, 0); }

QByteArray TestXz::encode(const QByteArray& data, lzma_check check, quint32 niceLength)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 1);
    options.dict_size = 1u << 20;
    if (niceLength > 0)
        options.nice_len = niceLength;
    lzma_filter filters[] = { { LZMA_FILTER_LZMA2, &options }, { LZMA_VLI_UNKNOWN, nullptr } };
    // Room for the worst case, not filled: a large input that compresses
    // well uses a sliver of it, and filling it cost as much as the encoding.
    QByteArray out;
    out.resize(int(lzma_stream_buffer_bound(size_t(data.size()))));
    size_t written = 0;
    const lzma_ret code = lzma_stream_buffer_encode(filters, check, nullptr, reinterpret_cast<const uint8_t*>(data.constData()),
        size_t(data.size()), reinterpret_cast<uint8_t*>(out.data()), &written, size_t(out.size()));
    if (code != LZMA_OK)
        throw std::runtime_error("lzma_stream_buffer_encode");
    out.truncate(int(written));
    return out;
}

QByteArray TestXz::compressZeros(int size)
{
    // Private read-only anonymous pages all map the system's one zero page:
    // the encoder reads zeros that were never written. Zeros are one long
    // match: told to take the longest at once, the encoder writes the same
    // stream in less than half the time.
    if (size == 0)
        return compress(QByteArray());
    void* zeros = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (zeros == MAP_FAILED)
        throw std::runtime_error("mmap");
    const QByteArray stream = encode(QByteArray::fromRawData(static_cast<const char*>(zeros), size), LZMA_CHECK_CRC64, 273);
    ::munmap(zeros, size_t(size));
    return stream;
}

QByteArray TestXz::withDictionaryByte(const QByteArray& stream, quint8 dictionaryByte)
{
    QByteArray bytes = stream;
    const int header = STREAM_HEADER_SIZE;
    const int headerSize = (quint8(bytes.at(header)) + 1) * 4;
    const quint8 flags = quint8(bytes.at(header + 1));
    int pos = header + 2;
    if (flags & 0x40)
        pos = skipVarint(bytes, pos);
    if (flags & 0x80)
        pos = skipVarint(bytes, pos);
    if (bytes.at(pos) != char(LZMA_FILTER_LZMA2) || bytes.at(pos + 1) != 1)
        throw std::runtime_error("unexpected block header");
    bytes[pos + 2] = char(dictionaryByte);
    fixCrc(bytes, header, headerSize - 4);
    return bytes;
}

QByteArray TestXz::withReservedStreamFlag(const QByteArray& stream)
{
    QByteArray bytes = stream;
    bytes[6] = char(0x01);
    fixCrc(bytes, 6, 2);
    return bytes;
}
