/*
 * Turns one directory entry at a time into file times and a stream of unpacked bytes. readHeader
 * finds where the packed data lies and sets the range that nextInput then walks; readData picks a
 * decoder by method. Each decoder pulls packed pieces from nextInput and passes its output through
 * deliver, which holds it to the stated size and adds it to the checksum before the sink sees it.
 * The input buffer outlives a member, so the next header may already be in it. readData relies on
 * the range set by a successful readHeader for the same entry.
 */
#include "packages/ZipMemberReader.h"

#include "packages/ZipFormat.h"

#include <bzlib.h>

#include <algorithm>
#include <optional>

using namespace ZipFormat;

namespace {

// Large enough that a small member, header and data, comes in one read.
constexpr int BUFFER_SIZE = 256 * 1024;
constexpr quint32 LOCAL_SIGNATURE = 0x04034b50;
constexpr int LOCAL_SIZE = 30;
// Room for the local header's extra fields beyond the directory's name:
// times and owners, as packers write them.
constexpr int EXTRA_ROOM = 64;
constexpr quint16 TIMES_FIELD = 0x5455; // modification, access, creation time, each when flagged
constexpr quint16 OLD_UNIX_FIELD = 0x5855; // access and modification time

// A DOS date and time, in the local time zone as unzip reads it.
time_t dosTime(quint64 time, quint64 date)
{
    // The date holds seven bits of years since 1980, four of month and five of day: 0x5821 gives
    // 44, 1 and 1, which is 1 January 2024. tm counts years from 1900 and months from 0, hence the
    // + 80 and - 1.
    struct tm parts { };
    parts.tm_year = int(date >> 9) + 80;
    parts.tm_mon = int((date >> 5) & 0x0f) - 1;
    parts.tm_mday = int(date & 0x1f);
    parts.tm_hour = int(time >> 11);
    parts.tm_min = int((time >> 5) & 0x3f);
    // Five bits cannot count to 59, so the format stores seconds halved.
    parts.tm_sec = int(time & 0x1f) * 2;
    // Leaves it to mktime to work out whether daylight saving time applied on that date.
    parts.tm_isdst = -1;
    return ::mktime(&parts);
}

} // namespace

ZipMemberReader::ZipMemberReader(int packageFd, qint64 packageSize)
    : m_fd(packageFd)
    , m_packageSize(packageSize)
    , m_input(BUFFER_SIZE, Qt::Uninitialized)
    , m_output(BUFFER_SIZE, Qt::Uninitialized)
{
    // Negative window bits select raw deflate data, which is how zip stores it, without zlib's
    // header and trailer. A failure here only matters once a deflated member comes up, so
    // deflatedData reports it.
    m_inflaterReady = inflateInit2(&m_inflater, -MAX_WBITS) == Z_OK;
}

ZipMemberReader::~ZipMemberReader()
{
    if (m_inflaterReady)
        inflateEnd(&m_inflater);
}

// Keeps the reason for damage() and returns the matching ending, so that callers can do both in
// one return statement.
ZipMemberReader::Ending ZipMemberReader::damaged(const QString& what)
{
    m_damage = what;
    return DAMAGED;
}

// Reads [offset, offset + size) into the buffer, no further than the package's end.
bool ZipMemberReader::fill(qint64 offset, qint64 size)
{
    m_bufferStart = offset;
    // The smallest of the three limits counts: 500 bytes asked for at offset 900 of a 1000-byte
    // package become 100. Fewer bytes than asked for still count as success, so callers that need
    // a minimum check m_buffered.
    m_buffered = qMax<qint64>(0, std::min<qint64>({ size, BUFFER_SIZE, m_packageSize - offset }));
    if (readAt(m_fd, offset, m_input.data(), m_buffered))
        return true;
    // A failed read may have overwritten part of the buffer, so none of its old content may be
    // used again.
    m_buffered = 0;
    return false;
}

// One read takes the header and, for a member that fits the buffer, its
// packed data, and as much of the members up to the read-ahead end as fits:
// a header's name and extra fields are as long as the directory's as a
// rule, and when they are not, a second read takes the rest.
bool ZipMemberReader::readHeader(const ZipEntry& entry)
{
    const qint64 offset = entry.localHeaderOffset;
    const qint64 packed = qMin<qint64>(entry.compressedSize, BUFFER_SIZE);
    // A 20-byte path with 1000 packed bytes gives 30 + 20 + 64 + 1000 = 1114, cut at the package's
    // end.
    const qint64 expected = qBound<qint64>(0, LOCAL_SIZE + entry.path.size() + EXTRA_ROOM + packed, m_packageSize - offset);
    const bool held = offset >= m_bufferStart && offset + expected <= m_bufferStart + m_buffered;
    // With no read-ahead end set, or one already passed, the difference is not positive and the
    // expected size decides.
    if (!held && !fill(offset, qMax(expected, m_readAheadEnd - offset))) {
        damaged(QStringLiteral("the member '%1' has no local header").arg(entry.judged.name));
        return false;
    }
    const char* header = m_input.constData() + (offset - m_bufferStart);
    const qint64 available = m_bufferStart + m_buffered - offset;
    // The fixed part must be there in full before its signature and length fields are looked at.
    if (available < LOCAL_SIZE || little(header, 4) != LOCAL_SIGNATURE) {
        damaged(QStringLiteral("the member '%1' has no local header").arg(entry.judged.name));
        return false;
    }
    const int nameLength = int(little(header + 26, 2));
    const int extraLength = int(little(header + 28, 2));
    const qint64 headerSize = LOCAL_SIZE + nameLength + extraLength;
    // Both lengths are 16-bit, so a header takes at most 30 + 2 * 65535 = 131100 bytes and fits
    // the buffer whole. After the second read it is still too long only if the package ends within
    // it.
    if (headerSize > available) {
        if (!fill(offset, headerSize + packed) || headerSize > m_buffered) {
            damaged(QStringLiteral("the local header of '%1' ends early").arg(entry.judged.name));
            return false;
        }
        // The refill put the header at the start of the buffer, so the old pointer no longer
        // points to it.
        header = m_input.constData();
    }
    // The data begins after the local header's own name and extra fields, whose lengths can differ
    // from the directory's. The packed size comes from the directory, since a local header may
    // leave it at zero.
    m_nextInput = offset + LOCAL_SIZE + nameLength + extraLength;
    m_inputEnd = m_nextInput + entry.compressedSize;
    readTimes(header, header + LOCAL_SIZE + nameLength, extraLength);
    return true;
}

// As unzip: the times of the local header's extra fields, else its DOS
// time; the access time is the modification time when none is stated.
void ZipMemberReader::readTimes(const char* header, const char* extra, int extraLength)
{
    std::optional<qint64> modification;
    std::optional<qint64> access;
    const QByteArray times = extraField(extra, extraLength, TIMES_FIELD);
    const QByteArray oldUnix = extraField(extra, extraLength, OLD_UNIX_FIELD);
    if (!times.isEmpty()) {
        const quint8 flags = quint8(times.at(0));
        int at = 1;
        // Only flagged times take up space: with flags 3 the modification time is at 1 and the
        // access time at 5, with flags 2 the access time is at 1. A flagged time that the field is
        // too short for stays unset.
        if ((flags & 1) != 0 && at + 4 <= times.size()) {
            modification = qint64(little(times.constData() + at, 4));
            at += 4;
        }
        if ((flags & 2) != 0 && at + 4 <= times.size())
            access = qint64(little(times.constData() + at, 4));
    } else if (oldUnix.size() >= 8) {
        access = qint64(little(oldUnix.constData(), 4));
        modification = qint64(little(oldUnix.constData() + 4, 4));
    }
    const qint64 modified = modification ? *modification : qint64(dosTime(little(header + 10, 2), little(header + 12, 2)));
    m_times[0] = timespec { time_t(access.value_or(modified)), 0 };
    m_times[1] = timespec { time_t(modified), 0 };
}

// The piece points into m_input and counts as consumed at once, so a caller must be done with it
// before asking for the next, which may refill the buffer.
bool ZipMemberReader::nextInput(const char** data, size_t* size)
{
    if (m_nextInput >= m_inputEnd)
        return false;
    if ((m_nextInput < m_bufferStart || m_nextInput >= m_bufferStart + m_buffered) && !fill(m_nextInput, m_inputEnd - m_nextInput))
        return false;
    // The buffer may also hold the members that follow, so the piece stops at this member's end.
    const qint64 available = qMin(m_bufferStart + m_buffered, m_inputEnd) - m_nextInput;
    *data = m_input.constData() + (m_nextInput - m_bufferStart);
    *size = size_t(available);
    m_nextInput += available;
    return true;
}

ZipMemberReader::Ending ZipMemberReader::deliver(const ZipEntry& entry, const char* data, size_t size, const Sink& sink)
{
    // A decoder can take in input without yielding output yet; the sink is not bothered with that.
    if (size == 0)
        return WHOLE;
    // A piece that goes over is refused whole: with 100 bytes stated and 90 produced, a piece of
    // 20 exceeds the remaining 10 and none of it reaches the sink.
    if (qint64(size) > entry.judged.size - m_produced)
        return BEYOND_STATED_SIZE;
    m_produced += qint64(size);
    m_crc = quint32(crc32(m_crc, reinterpret_cast<const Bytef*>(data), uInt(size)));
    return sink(data, size) ? WHOLE : STOPPED;
}

ZipMemberReader::Ending ZipMemberReader::readData(const ZipEntry& entry, const Sink& sink)
{
    m_produced = 0;
    m_crc = quint32(crc32(0, nullptr, 0));
    // Checked before decoding, so the sink gets nothing of such a member.
    if (m_inputEnd > m_packageSize)
        return damaged(QStringLiteral("the data of '%1' runs past the end of the package").arg(entry.judged.name));
    Ending ending = WHOLE;
    switch (entry.method) {
    case STORED:
        ending = storedData(entry, sink);
        break;
    case DEFLATED:
        ending = deflatedData(entry, sink);
        break;
    case BZIP2:
        ending = bzip2Data(entry, sink);
        break;
    default:
        return damaged(QStringLiteral("the member '%1' is packed by an unknown method").arg(entry.judged.name));
    }
    if (ending != WHOLE)
        return ending;
    // A decoder can finish normally with too little, such as a stored member with 80 packed bytes
    // that states 100.
    if (m_produced != entry.judged.size)
        return damaged(QStringLiteral("the member '%1' ends early").arg(entry.judged.name));
    // The checksum is complete only after the last piece, so the sink may already have received
    // all the data of a member that ends as DAMAGED.
    if (m_crc != entry.crc)
        return damaged(QStringLiteral("the member '%1' fails its checksum").arg(entry.judged.name));
    return WHOLE;
}

ZipMemberReader::Ending ZipMemberReader::storedData(const ZipEntry& entry, const Sink& sink)
{
    // Stored data is not packed, so a larger packed size shows the excess before the first piece
    // is handed over.
    if (entry.compressedSize > entry.judged.size)
        return BEYOND_STATED_SIZE;
    const char* data = nullptr;
    size_t size = 0;
    while (nextInput(&data, &size)) {
        const Ending ending = deliver(entry, data, size, sink);
        if (ending != WHOLE)
            return ending;
    }
    return WHOLE;
}

ZipMemberReader::Ending ZipMemberReader::deflatedData(const ZipEntry& entry, const Sink& sink)
{
    // One inflater serves all deflated members; the reset drops the last stream's state but keeps
    // its memory.
    if (!m_inflaterReady || inflateReset(&m_inflater) != Z_OK)
        return damaged(QStringLiteral("the member '%1' cannot be unpacked: out of memory").arg(entry.judged.name));
    // An earlier member may have stopped with input unused, which would otherwise be taken for the
    // start of this one.
    m_inflater.avail_in = 0;
    while (true) {
        if (m_inflater.avail_in == 0) {
            const char* data = nullptr;
            size_t size = 0;
            // Without new input inflate is still called, as it may hold output that did not fit
            // the last time.
            if (nextInput(&data, &size)) {
                m_inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
                m_inflater.avail_in = uInt(size);
            }
        }
        m_inflater.next_out = reinterpret_cast<Bytef*>(m_output.data());
        m_inflater.avail_out = uInt(m_output.size());
        const int status = inflate(&m_inflater, Z_NO_FLUSH);
        // Z_BUF_ERROR only means that no progress was possible in this call, not that the data is
        // bad.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            return damaged(QStringLiteral("the data of '%1' is damaged").arg(entry.judged.name));
        const size_t produced = size_t(m_output.size()) - m_inflater.avail_out;
        const Ending ending = deliver(entry, m_output.constData(), produced, sink);
        if (ending != WHOLE || status == Z_STREAM_END)
            return ending;
        if (status == Z_BUF_ERROR && m_inflater.avail_in == 0 && m_nextInput >= m_inputEnd)
            return damaged(QStringLiteral("the member '%1' ends early").arg(entry.judged.name));
    }
}

ZipMemberReader::Ending ZipMemberReader::bzip2Data(const ZipEntry& entry, const Sink& sink)
{
    // Zeroed allocator fields make bzip2 use its default ones. Unlike the inflater, this state is
    // set up and released for each member.
    bz_stream stream {};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
        return damaged(QStringLiteral("the member '%1' cannot be unpacked: out of memory").arg(entry.judged.name));
    Ending ending = WHOLE;
    while (true) {
        const char* data = nullptr;
        size_t size = 0;
        if (stream.avail_in == 0 && nextInput(&data, &size)) {
            stream.next_in = const_cast<char*>(data);
            stream.avail_in = unsigned(size);
        }
        // Noted before the call, which uses up the input and changes the count.
        const bool inputLeft = stream.avail_in > 0;
        stream.next_out = m_output.data();
        stream.avail_out = unsigned(m_output.size());
        const int status = BZ2_bzDecompress(&stream);
        if (status != BZ_OK && status != BZ_STREAM_END) {
            ending = damaged(QStringLiteral("the data of '%1' is damaged").arg(entry.judged.name));
            // Leaves the loop rather than the method, so that the decoder's memory is released
            // below.
            break;
        }
        const size_t produced = size_t(m_output.size()) - stream.avail_out;
        ending = deliver(entry, m_output.constData(), produced, sink);
        if (ending != WHOLE || status == BZ_STREAM_END)
            break;
        // bzip2 reports BZ_OK even when it has nothing to work on, so a truncated stream shows
        // only as a round with neither input nor output.
        if (produced == 0 && !inputLeft) {
            ending = damaged(QStringLiteral("the member '%1' ends early").arg(entry.judged.name));
            break;
        }
    }
    BZ2_bzDecompressEnd(&stream);
    return ending;
}
