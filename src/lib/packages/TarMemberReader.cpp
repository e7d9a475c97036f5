/*
 * Pulls a tar stream through libarchive piece by piece and turns each header into a TarMember. The
 * library fetches bytes through readPiece, which also keeps the end of the earlier pieces, so that
 * next() can look again at the raw header block just parsed. next() fills in the member and has
 * headerFlaw judge it; readData then streams the content of that same member. onlyZerosFollow
 * belongs after next() has reported the end, because it takes bytes straight from the source, past
 * the library. A failure of the source is kept in m_sourceError and preferred to the library's own
 * text.
 */
#include "packages/TarMemberReader.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr int BLOCK = 512;
// Enough of the stream before the current piece for a header that began
// in the pieces before it.
constexpr int KEPT_BEFORE = 4 * BLOCK;

QChar memberType(struct archive_entry* entry)
{
    // Hard links come first: libarchive marks them by their link target and has no file type for
    // them.
    if (archive_entry_hardlink(entry))
        return QLatin1Char('h');
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
        return QLatin1Char('-');
    case AE_IFDIR:
        return QLatin1Char('d');
    case AE_IFLNK:
        return QLatin1Char('l');
    case AE_IFCHR:
        return QLatin1Char('c');
    case AE_IFBLK:
        return QLatin1Char('b');
    case AE_IFIFO:
        return QLatin1Char('p');
    case AE_IFSOCK:
        return QLatin1Char('s');
    default:
        return QLatin1Char('?');
    }
}

// Names are bytes on disk; a pax name that the locale cannot hold comes
// only in its UTF-8 form.
QByteArray nameBytes(const char* local, const char* utf8)
{
    if (local)
        return QByteArray(local);
    // With neither form at hand the result is empty; for a path, next() turns that into the flaw
    // of a member without a name.
    return utf8 ? QByteArray(utf8) : QByteArray();
}

bool isAscii(const QByteArray& name)
{
    // Where char is signed, bytes from 0x80 up are negative and would pass as ASCII without the
    // cast.
    return std::all_of(name.cbegin(), name.cend(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
}

// Every file-name encoding holds ASCII as it is, so most names skip the
// round trip through the encoding.
QString decodedName(const QByteArray& name) { return isAscii(name) ? QString::fromLatin1(name) : QFile::decodeName(name); }

// Whether the program's file-name encoding gives back the same bytes.
bool representable(const QByteArray& name) { return isAscii(name) || QFile::encodeName(QFile::decodeName(name)) == name; }

// A tar checksum is the sum of the block's 512 bytes, with the eight bytes of the checksum field
// itself (148 to 155) counted as spaces.
bool hasValidChecksum(const char* header)
{
    unsigned sum = 0;
    for (int i = 0; i < BLOCK; ++i)
        sum += (i >= 148 && i < 156) ? unsigned(' ') : static_cast<unsigned char>(header[i]);
    const char* field = header + 148;
    bool ok = false;
    // The field need not end in a NUL, so the length is capped at 8. An empty or non-octal field
    // leaves `ok` false and the block is no header.
    const unsigned stated = QByteArray::fromRawData(field, int(qstrnlen(field, 8))).trimmed().toUInt(&ok, 8);
    return ok && stated == sum;
}

// An octal number, spaces and NULs around it, or GNU tar's base-256 form:
// every tar reader takes these alike.
bool isPlainNumber(const char* field, int width)
{
    // The top bit of the first byte marks base-256. Only the bare markers pass, 0x80 for positive
    // and 0xff for negative numbers; another first byte would carry part of the number itself.
    if ((static_cast<unsigned char>(field[0]) & 0x80) != 0)
        return static_cast<unsigned char>(field[0]) == 0x80 || static_cast<unsigned char>(field[0]) == 0xff;
    int at = 0;
    while (at < width && field[at] == ' ')
        ++at;
    while (at < width && field[at] >= '0' && field[at] <= '7')
        ++at;
    while (at < width && (field[at] == ' ' || field[at] == '\0'))
        ++at;
    // Something else inside the field stops the scan early: "0000644" with a NUL passes at width
    // 8, while "644 7" fails at the 7. A field of only spaces or NULs passes too.
    return at == width;
}

// The octal value of a plain number field.
std::optional<int> octalField(const char* field, int width)
{
    // Base-256 is plain for a size but is not decoded here; the caller then falls back on the
    // library's value.
    if (!isPlainNumber(field, width) || (static_cast<unsigned char>(field[0]) & 0x80) != 0)
        return {};
    int value = 0;
    for (int at = 0; at < width; ++at) {
        if (field[at] >= '0' && field[at] <= '7')
            value = value * 8 + (field[at] - '0');
    }
    // "0000755" gives 493, which is 0755; a blank field gives 0. At the width of 8 used here the
    // value stays below 2^24.
    return value;
}

constexpr long NANOSECONDS = 1000000000L;

} // namespace

// Opening already reads from the source, so `source` is called before the constructor returns. A
// failure is stored for next() to report. The library keeps `this` for readPiece, so the object
// must stay at its address.
TarMemberReader::TarMemberReader(Source source)
    : m_archive(archive_read_new())
    , m_source(std::move(source))
{
    archive_read_support_format_tar(m_archive);
    if (archive_read_open(m_archive, this, nullptr, &TarMemberReader::readPiece, nullptr) != ARCHIVE_OK)
        m_openError = m_sourceError.isEmpty() ? archiveError() : m_sourceError;
}

TarMemberReader::~TarMemberReader() { archive_read_free(m_archive); }

// The library's read callback: returns the size of the new piece, 0 at the end of the stream and
// -1 on failure. The end of the old piece is copied before the source is asked for another, and
// the old piece is not read after that.
long TarMemberReader::readPiece(struct archive* archive, void* self, const void** buffer)
{
    auto* reader = static_cast<TarMemberReader*>(self);
    const BytePiece previous = reader->m_current;
    // A piece of 2048 bytes or more replaces the kept bytes by its own last 2048; a shorter one is
    // added and the front cut off. With 1500 bytes kept and a piece of 1000, the oldest 452 go.
    if (previous.size >= size_t(KEPT_BEFORE)) {
        reader->m_before.resize(KEPT_BEFORE);
        std::memcpy(reader->m_before.data(), previous.data + previous.size - KEPT_BEFORE, KEPT_BEFORE);
    } else if (previous.size > 0) {
        reader->m_before.append(previous.data, int(previous.size));
        reader->m_before = reader->m_before.right(KEPT_BEFORE);
    }
    // Keeps m_currentStart at the stream offset of the current piece's first byte, which is also
    // where m_before ends; copyRecentBytes relies on both.
    reader->m_currentStart += qint64(previous.size);
    // Emptied before the source is called, so that after a failure the old piece is not counted a
    // second time.
    reader->m_current = BytePiece();

    const Result<BytePiece> piece = reader->m_source();
    if (!piece.ok) {
        reader->m_sourceError = piece.error;
        // The text goes in through "%s", since a percent sign in it would otherwise be taken as a
        // format.
        archive_set_error(archive, EIO, "%s", piece.error.toLocal8Bit().constData());
        return -1;
    }
    reader->m_current = piece.value;
    *buffer = piece.value.data;
    return long(piece.value.size);
}

bool TarMemberReader::copyRecentBytes(qint64 from, qint64 to, char* into) const
{
    // m_before and m_current together form one unbroken run of the stream, from keptFrom to end; a
    // range that leaves it is refused whole.
    const qint64 keptFrom = m_currentStart - m_before.size();
    const qint64 end = m_currentStart + qint64(m_current.size);
    if (from < keptFrom || to > end || from > to)
        return false;
    // The range may lie across the border of the two buffers. With m_currentStart at 10000, the
    // block from 9728 to 10240 takes 272 bytes from m_before and 240 from the current piece.
    if (from < m_currentStart) {
        const qint64 length = qMin(to, m_currentStart) - from;
        std::memcpy(into, m_before.constData() + (from - keptFrom), size_t(length));
        into += length;
    }
    if (to > m_currentStart) {
        const qint64 start = qMax(from, m_currentStart);
        std::memcpy(into, m_current.data + (start - m_currentStart), size_t(to - start));
    }
    return true;
}

QString TarMemberReader::archiveError() const
{
    if (!m_sourceError.isEmpty())
        return m_sourceError;
    const char* text = archive_error_string(m_archive);
    return QStringLiteral("Failed to read the package: ") + QString::fromLocal8Bit(text ? text : "unknown error");
}

// A flaw is not an error: the member comes back with judged.flaw set and the caller decides. An
// error means that the stream itself could not be read.
Result<std::optional<TarMember>> TarMemberReader::next()
{
    if (!m_openError.isEmpty())
        return errorResult(m_openError);
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(m_archive, &entry);
    if (status == ARCHIVE_EOF)
        return valueResult(std::optional<TarMember>());
    // After a warning the entry is still filled in, so reading goes on.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
        return errorResult(archiveError());

    TarMember member;
    PackageMember& judged = member.judged;
    judged.type = memberType(entry);
    member.path = nameBytes(archive_entry_pathname(entry), archive_entry_pathname_utf8(entry));
    judged.name = decodedName(member.path);
    if (judged.type == QLatin1Char('h'))
        member.linkPath = nameBytes(archive_entry_hardlink(entry), archive_entry_hardlink_utf8(entry));
    else if (judged.type == QLatin1Char('l'))
        member.linkPath = nameBytes(archive_entry_symlink(entry), archive_entry_symlink_utf8(entry));
    judged.linkTarget = decodedName(member.linkPath);
    // tar takes the mode from the header; the archive library gives the
    // group bits of an access ACL's group entry instead when one came in
    // a pax record.
    const std::optional<HeaderBlock> header = mainHeader();
    const std::optional<int> headerMode = header.has_value() ? octalField(header->data() + 100, 8) : std::optional<int>();
    const int mode = headerMode.has_value() ? *headerMode : int(archive_entry_mode(entry));
    // The set-id bits are only noted for the check and then masked off, while the sticky bit
    // stays: 04755 gives setId and the mode 0755.
    judged.setId = (mode & (S_ISUID | S_ISGID)) != 0;
    member.mode = mode & 01777;
    if (archive_entry_mtime_is_set(entry)) {
        member.modificationTime = qint64(archive_entry_mtime(entry));
        member.modificationNs = archive_entry_mtime_nsec(entry);
        // The library reads the pax time "-S.F" as -S and then F after it;
        // tar takes the time it states, F before -S.
        if (member.modificationTime < 0 && member.modificationNs > 0) {
            // "-1.25" arrives as -1 and 250,000,000 and becomes -2 and 750,000,000, so that the
            // nanoseconds count forward from the second.
            member.modificationTime -= 1;
            member.modificationNs = NANOSECONDS - member.modificationNs;
        }
    }
    const qint64 size = archive_entry_size_is_set(entry) ? qint64(archive_entry_size(entry)) : 0;

    if (judged.type == QLatin1Char('-')) {
        member.apparentSize = size;
        const int count = archive_entry_sparse_reset(entry);
        la_int64_t offset = 0;
        la_int64_t length = 0;
        for (int i = 0; i < count && archive_entry_sparse_next(entry, &offset, &length) == ARCHIVE_OK; ++i) {
            // Empty regions hold no data and are dropped. A map of nothing else leaves no region
            // at all, which isSparse() takes as sparse.
            if (length > 0)
                member.regions.append(TarDataRegion { qint64(offset), qint64(length) });
        }
        // Without a map the whole file is one region, even at size 0, so that isSparse() is false
        // for it.
        if (count == 0)
            member.regions.append(TarDataRegion { 0, size });
        // The sum becomes the size field that TarStreamWriter writes and pads by.
        for (const TarDataRegion& region : qAsConst(member.regions))
            judged.size += region.length;
    }
    // A header without a name: the archive is damaged (such a block follows
    // a sparse header whose map says it goes on), and no member can be named.
    if (member.path.isEmpty()) {
        judged.flaw = QStringLiteral("the archive is damaged: it holds a member without a name");
    } else if (size > 0 && (judged.type == QLatin1Char('d') || judged.type == QLatin1Char('l') || judged.type == QLatin1Char('h'))) {
        judged.flaw = QStringLiteral("the member '%1' is a %2 that carries %3 bytes of data, which tar tools read differently")
                          .arg(judged.name, judged.type == QLatin1Char('d') ? QStringLiteral("folder") : QStringLiteral("link"))
                          .arg(size);
    }
    // Only the first flaw is kept; those found above come before the ones of headerFlaw.
    if (judged.flaw.isEmpty())
        judged.flaw = headerFlaw(member, header);
    return valueResult(std::optional<TarMember>(member));
}

// The main header ends where the reader now stands, unless extension
// blocks or a data map followed it: then that block is no header.
std::optional<TarMemberReader::HeaderBlock> TarMemberReader::mainHeader() const
{
    // The library's position in the stream, just behind the headers it has consumed. This holds
    // only until data is read, so next() asks for the block at once.
    const qint64 end = archive_filter_bytes(m_archive, 0);
    HeaderBlock header;
    if (!copyRecentBytes(end - BLOCK, end, header.data()) || !hasValidChecksum(header.data()))
        return std::nullopt;
    return header;
}

// Returns an empty string when nothing is wrong. Without a header block the size field goes
// unjudged.
QString TarMemberReader::headerFlaw(const TarMember& member, const std::optional<HeaderBlock>& header) const
{
    const PackageMember& judged = member.judged;
    if (!representable(member.path) || !representable(member.linkPath)) {
        const QString name = representable(member.path) ? judged.linkTarget : judged.name;
        return QStringLiteral("the name '%1' is not valid in the file-name encoding (UTF-8)").arg(name);
    }
    if (header.has_value() && !isPlainNumber(header->data() + 124, 12))
        return QStringLiteral("the member '%1' states its size in a form that tar tools read differently").arg(judged.name);
    qint64 covered = 0;
    for (const TarDataRegion& region : member.regions) {
        // Regions must ascend without overlap and end within the file. The subtraction avoids the
        // overflow that offset + length could have: at size 1000, a region of 200 bytes at 900
        // fails because only 100 remain.
        if (region.offset < covered || region.length > member.apparentSize - region.offset)
            return QStringLiteral("the member '%1' holds data beyond its size").arg(judged.name);
        covered = region.offset + region.length;
    }
    return QString();
}

// A sink that returns false ends the reading with success, so the caller must remember its own
// refusal. Offsets are positions in the file, and a jump between two blocks is a hole. A block's
// memory belongs to the library and holds only until the next read.
Result<void> TarMemberReader::readData(const DataSink& sink)
{
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
        const int status = archive_read_data_block(m_archive, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return valueResult();
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            return errorResult(archiveError());
        if (size > 0 && !sink(qint64(offset), static_cast<const char*>(block), size))
            return valueResult();
    }
}

Result<bool> TarMemberReader::onlyZerosFollow()
{
    const auto allZero
        = [](const char* data, size_t size) { return std::all_of(data, data + size, [](char byte) { return byte == '\0'; }); };
    const qint64 end = archive_filter_bytes(m_archive, 0);
    const qint64 pieceEnd = m_currentStart + qint64(m_current.size);
    // The library may have stopped in the middle of a piece, so its unread rest is looked at
    // first: in a first piece of 10240 bytes with the end at 3072, that is 7168 bytes.
    QByteArray rest(int(qMax<qint64>(0, pieceEnd - end)), Qt::Uninitialized);
    if (!copyRecentBytes(end, pieceEnd, rest.data()) || !allZero(rest.constData(), size_t(rest.size())))
        return valueResult(false);
    while (true) {
        // From here the source is read directly and the library no longer sees the bytes, so
        // next() is of no use afterwards.
        const Result<BytePiece> piece = m_source();
        if (!piece.ok)
            return errorResult(piece.error);
        if (piece.value.size == 0)
            return valueResult(true);
        if (!allZero(piece.value.data, piece.value.size))
            return valueResult(false);
    }
}
