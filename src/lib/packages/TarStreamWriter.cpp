/*
 * Turns members into 512-byte tar blocks and hands them to the sink in large pieces. For each
 * member the caller goes through writeHeader, writeData and endMember in this order, and calls
 * finish once at the end. writeHeader puts the extra records for times and long names before the
 * main header and notes in m_memberData how much data endMember has to pad. The output passes
 * through put, which gathers it in m_held; once the sink has refused a piece, m_failed makes the
 * later calls fail too.
 */
#include "packages/TarStreamWriter.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace {

constexpr int BLOCK = 512;
// A name of exactly 100 bytes fills the field without a closing NUL and still needs no long-name
// record.
constexpr int NAME_FIELD = 100;
// Output is handed on in pieces of about this size; larger data goes on
// directly.
constexpr int HELD_SIZE = 1 << 18;
// The sparse entries in the main header and in each extension block.
constexpr int HEADER_REGIONS = 4;
// Each entry takes 24 bytes: 21 of them fill 504, so the flag byte comes at 504. The four in the
// main header run from 386 up to the flag at 482.
constexpr int EXTENSION_REGIONS = 21;

const char GNU_MAGIC[8] = { 'u', 's', 't', 'a', 'r', ' ', ' ', '\0' };

// Octal with a terminating NUL when it fits, else base-256 as GNU tar writes it.
void putNumber(char* field, int width, qint64 value)
{
    // A time before 1970 ends up as 0 here; writeHeader has then already put the true one into a
    // pax record.
    if (value < 0)
        value = 0;
    const int digits = width - 1;
    // Twelve bytes hold 11 octal digits, so sizes below 8,589,934,592 (8 GiB) stay octal. The test
    // for 21 digits keeps the shift within 63 bits.
    if (digits >= 21 || value < (qint64(1) << (3 * digits))) {
        for (int i = digits - 1; i >= 0; --i, value >>= 3)
            field[i] = char('0' + (value & 7));
        field[digits] = '\0';
        return;
    }
    // Base-256 is the marker 0x80 and then the number with its highest byte first: 8 GiB ends in
    // the bytes 02 00 00 00 00.
    std::memset(field, 0, size_t(width));
    field[0] = char(0x80);
    for (int i = width - 1; i > 0 && value > 0; --i, value >>= 8)
        field[i] = char(value & 0xff);
}

// Must come after the last change to the block, since it sums what is there, with its own field as
// spaces. The sum is at most 512 * 255 = 130,560 and so fits six octal digits.
void putChecksum(char* header)
{
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (int i = 0; i < BLOCK; ++i)
        sum += static_cast<unsigned char>(header[i]);
    for (int i = 5; i >= 0; --i, sum >>= 3)
        header[148 + i] = char('0' + (sum & 7));
    header[154] = '\0';
    header[155] = ' ';
}

using Block = std::array<char, BLOCK>;

// Leaves the checksum out, so that writeHeader can still add the sparse map. Owner and group are
// written as 0. Names are cut at 100 bytes, which is harmless only after a long-name record with
// the full name.
Block header(const QByteArray& name, char type, int mode, qint64 size, qint64 modificationTime, const QByteArray& link)
{
    Block block {};
    char* h = block.data();
    std::memcpy(h, name.constData(), size_t(qMin(name.size(), NAME_FIELD)));
    putNumber(h + 100, 8, mode);
    putNumber(h + 108, 8, 0);
    putNumber(h + 116, 8, 0);
    putNumber(h + 124, 12, size);
    putNumber(h + 136, 12, modificationTime);
    h[156] = type;
    std::memcpy(h + 157, link.constData(), size_t(qMin(link.size(), NAME_FIELD)));
    std::memcpy(h + 257, GNU_MAGIC, sizeof GNU_MAGIC);
    return block;
}

// A time as a pax record states it: seconds and a decimal fraction, the
// sign before both.
QByteArray paxTime(qint64 seconds, long nanoseconds)
{
    if (nanoseconds == 0)
        return QByteArray::number(seconds);
    QByteArray sign;
    // Turns the nanoseconds back to count away from zero: -2 and 750,000,000 become
    // "-1.250000000". Adding 1 before the negation keeps even the lowest qint64 in range.
    if (seconds < 0) {
        sign = "-";
        seconds = -(seconds + 1);
        nanoseconds = 1000000000L - nanoseconds;
    }
    return sign + QByteArray::number(seconds) + '.' + QByteArray::number(qlonglong(nanoseconds)).rightJustified(9, '0');
}

// One pax record: its own length in decimal, then " key=value\n".
QByteArray paxRecord(const QByteArray& key, const QByteArray& value)
{
    const QByteArray rest = ' ' + key + '=' + value + '\n';
    // The length counts its own digits, so it is tried until it agrees with itself. For
    // "mtime=-1.250000000" the rest has 20 bytes: 21 is tried, then 22, which fits.
    int length = rest.size() + 1;
    while (QByteArray::number(length).size() + rest.size() != length)
        length = QByteArray::number(length).size() + rest.size();
    return QByteArray::number(length) + rest;
}

void putRegion(char* at, const TarDataRegion& region)
{
    putNumber(at, 12, region.offset);
    putNumber(at + 12, 12, region.length);
}

} // namespace

TarStreamWriter::TarStreamWriter(Sink sink)
    : m_sink(std::move(sink))
{
    m_held.reserve(HELD_SIZE);
}

bool TarStreamWriter::writeHeader(const TarMember& member)
{
    if ((member.modificationTime < 0 || member.modificationNs != 0) && !putPaxTime(member.modificationTime, member.modificationNs))
        return false;
    if (member.path.size() > NAME_FIELD && !putLongName('L', member.path))
        return false;
    if (member.linkPath.size() > NAME_FIELD && !putLongName('K', member.linkPath))
        return false;
    const QChar kind = member.judged.type;
    const bool file = kind == QLatin1Char('-');
    const bool sparse = file && member.isSparse();
    // What is neither file, folder nor symbolic link goes out as a hard link, so other kinds must
    // not come this far.
    const char type = file ? (sparse ? 'S' : '0') : kind == QLatin1Char('d') ? '5' : kind == QLatin1Char('l') ? '2' : '1';
    m_memberData = file ? member.judged.size : 0;
    Block h = header(member.path, type, member.mode, m_memberData, member.modificationTime, file ? QByteArray() : member.linkPath);
    if (!sparse) {
        putChecksum(h.data());
        return put(h.data(), h.size());
    }

    // The map ends with an empty region at the apparent size, so that the
    // file gets its full length after its last hole.
    QVector<TarDataRegion> regions = member.regions;
    // A file of 10000 bytes with data only in the first 4096 gets the entries (0, 4096) and
    // (10000, 0).
    if (regions.isEmpty() || regions.last().offset + regions.last().length < member.apparentSize)
        regions.append(TarDataRegion { member.apparentSize, 0 });
    int next = 0;
    for (; next < regions.size() && next < HEADER_REGIONS; ++next)
        putRegion(h.data() + 386 + 24 * std::ptrdiff_t(next), regions.at(next));
    h[482] = next < regions.size() ? 1 : 0;
    putNumber(h.data() + 483, 12, member.apparentSize);
    putChecksum(h.data());
    if (!put(h.data(), h.size()))
        return false;
    // The flag in each block tells whether another follows: 30 entries go as 4, 21 and 5. These
    // blocks are not counted in the size field.
    while (next < regions.size()) {
        Block extension {};
        for (int slot = 0; slot < EXTENSION_REGIONS && next < regions.size(); ++slot, ++next)
            putRegion(extension.data() + 24 * std::ptrdiff_t(slot), regions.at(next));
        extension[504] = next < regions.size() ? 1 : 0;
        if (!put(extension.data(), extension.size()))
            return false;
    }
    return true;
}

bool TarStreamWriter::putLongName(char type, const QByteArray& name)
{
    Block h = header(QByteArrayLiteral("././@LongLink"), type, 0644, name.size() + 1, 0, {});
    putChecksum(h.data());
    QByteArray data = name;
    // Adds 1 to 512 zeros, so that at least one NUL ends the name; a name of 512 bytes gets a
    // whole block of them.
    data.append(QByteArray(BLOCK - name.size() % BLOCK, '\0'));
    return put(h.data(), h.size()) && put(data.constData(), size_t(data.size()));
}

bool TarStreamWriter::putPaxTime(qint64 seconds, long nanoseconds)
{
    QByteArray record = paxRecord("mtime", paxTime(seconds, nanoseconds));
    Block h = header(QByteArrayLiteral("././@PaxHeader"), 'x', 0644, record.size(), 0, {});
    putChecksum(h.data());
    // The record ends by its stated length and needs no NUL, so one that fills its block gets no
    // padding.
    record.append(QByteArray((BLOCK - record.size() % BLOCK) % BLOCK, '\0'));
    return put(h.data(), h.size()) && put(record.constData(), size_t(record.size()));
}

bool TarStreamWriter::writeData(const char* data, size_t size) { return put(data, size); }

bool TarStreamWriter::endMember()
{
    // Goes by the size in the header, not by what was written: the caller must have handed over
    // exactly that much. 1000 bytes get 24 zeros.
    const int padding = int((BLOCK - m_memberData % BLOCK) % BLOCK);
    m_memberData = 0;
    static const char zeros[BLOCK] = {};
    return put(zeros, size_t(padding));
}

bool TarStreamWriter::finish()
{
    static const char zeros[2 * BLOCK] = {};
    return put(zeros, sizeof zeros) && flush();
}

bool TarStreamWriter::put(const char* data, size_t size)
{
    if (m_failed)
        return false;
    if (size_t(m_held.size()) + size <= size_t(HELD_SIZE)) {
        m_held.append(data, int(size));
        return true;
    }
    // What is held goes out first, to keep the stream in order.
    if (!flush())
        return false;
    // From 128 KiB up, data goes to the sink without a copy; smaller data starts the next held
    // piece.
    if (size >= size_t(HELD_SIZE) / 2) {
        m_failed = !m_sink(data, size);
        return !m_failed;
    }
    m_held.append(data, int(size));
    return true;
}

bool TarStreamWriter::flush()
{
    if (m_failed)
        return false;
    if (!m_held.isEmpty())
        m_failed = !m_sink(m_held.constData(), size_t(m_held.size()));
    // Unlike clear(), this keeps the reserved memory for the next piece.
    m_held.resize(0);
    return !m_failed;
}
