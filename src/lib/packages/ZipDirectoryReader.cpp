/*
 * Finds the central directory of a zip package from the end of the file, loads it whole and turns
 * each entry into a ZipEntry, with type, name and mode as unzip would take them. findDirectory
 * locates the directory and checks its bounds; read() then walks it entry by entry and corrects
 * sizes and name before it derives type and mode from them. Damage to the structure fails the
 * whole read. A name, encryption or packing method that cannot be handled is only noted as the
 * entry's flaw, and the walk goes on.
 */
#include "packages/ZipDirectoryReader.h"

#include "packages/ZipFormat.h"

#include <QFile>

#include <limits>

#include <sys/stat.h>
#include <zlib.h>

using namespace ZipFormat;

namespace {

constexpr quint32 END_SIGNATURE = 0x06054b50;
constexpr quint32 END64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr quint32 END64_SIGNATURE = 0x06064b50;
constexpr quint32 CENTRAL_SIGNATURE = 0x02014b50;
// The sizes are those of the fixed parts; names, extra fields and comments follow them.
constexpr int END_SIZE = 22;
constexpr int END64_LOCATOR_SIZE = 20;
constexpr int END64_SIZE = 56;
constexpr int CENTRAL_SIZE = 46;
constexpr int MAX_COMMENT = 0xffff;

constexpr quint16 ZIP64_FIELD = 0x0001;
constexpr quint16 UNICODE_PATH_FIELD = 0x7075;
constexpr quint16 ENCRYPTED = 0x0001 | 0x0040; // traditional or strong encryption

// The systems whose members carry Unix modes that unzip takes, and those
// among them whose links it makes; members of other systems (FAT, NTFS,
// macOS's own) get modes from their DOS attributes.
bool storesUnixMode(int host)
{
    switch (host) {
    case 2: // VMS
    case 3: // Unix
    case 5: // Atari
    case 12: // QDOS
    case 13: // Acorn
    case 16: // BeOS
    case 17: // Tandem
    case 18: // Theos
    case 30: // AtheOS
        return true;
    default:
        return false;
    }
}

bool storesLinks(int host) { return host == 2 || host == 3 || host == 5 || host == 16 || host == 30; }

constexpr int HOST_FAT = 0;

// The DOS read-only bit takes the write permissions away, the folder bit
// gives the search ones; FAT members of Unix tools keep their Unix mode
// when its owner part agrees. Systems without groups get the umask.
int modeFromAttributes(quint32 attributes, bool folder, int host, mode_t umask)
{
    // A folder is known by its name, so the folder bit is set even where the attributes lack it.
    quint32 dos = attributes & 0xff;
    if (folder)
        dos |= 0x10;
    // The write and search bits of one rwx digit: 2 for a writable file, 3 for a writable folder,
    // 0 for a read-only file.
    const int bits = ((dos & 0x01) == 0 ? 2 : 0) | ((dos & 0x10) != 0 ? 1 : 0);
    if (storesUnixMode(host))
        return int(attributes >> 16) & 0777;
    const int unixMode = host == HOST_FAT ? int(attributes >> 16) : 0;
    // For a writable file the owner part must be 0600: a stored 0644 is taken as it is, while 0755
    // does not agree and the mode is built from the attributes.
    if ((unixMode & 0700) == (0400 | bits << 6))
        return unixMode & 0777;
    // With umask 022 a writable file gets 0666 and then 0644, a writable folder 0777 and then
    // 0755.
    return (0444 | bits << 6 | bits << 3 | bits) & ~int(umask) & 0777;
}

QChar memberType(const QByteArray& path, quint32 attributes, int host)
{
    // The slash decides before the mode is looked at, whatever type the attributes state.
    if (path.endsWith('/'))
        return QLatin1Char('d');
    if (!storesUnixMode(host))
        return QLatin1Char('-');
    switch ((attributes >> 16) & S_IFMT) {
    case S_IFLNK:
        // A link from a system whose links unzip does not make becomes a plain file.
        return storesLinks(host) ? QLatin1Char('l') : QLatin1Char('-');
    case S_IFCHR:
        return QLatin1Char('c');
    case S_IFBLK:
        return QLatin1Char('b');
    case S_IFIFO:
        return QLatin1Char('p');
    case S_IFSOCK:
        return QLatin1Char('s');
    default:
        return QLatin1Char('-'); // a folder's type without the folder's "/" makes a file too
    }
}

// Zip names are counted, not ended by a NUL, so one may hold a NUL that would cut it short as a C
// string; such names and empty ones are refused as well.
bool representable(const QByteArray& name)
{
    return !name.isEmpty() && !name.contains('\0') && QFile::encodeName(QFile::decodeName(name)) == name;
}

// The positions count from the start of the package.
struct DirectoryPlace {
    qint64 entries = 0;
    qint64 offset = 0;
    qint64 size = 0;
    qint64 end = 0; // where the record that states it begins
};

Result<DirectoryPlace> findDirectory(int fd, qint64 packageSize)
{
    // One read of at most 22 + 65535 + 20 = 65577 bytes covers the end record with the longest
    // comment and the 64-bit locator before it.
    const qint64 tailSize = qMin<qint64>(packageSize, END_SIZE + MAX_COMMENT + END64_LOCATOR_SIZE);
    QByteArray tail(int(tailSize), Qt::Uninitialized);
    if (tailSize < END_SIZE || !readAt(fd, packageSize - tailSize, tail.data(), tailSize))
        return errorResult(unreadable(QStringLiteral("it is not a zip archive")));
    int at = -1;
    // Searches backwards from the last place where the record fits, so the one nearest the end
    // wins; without a comment that is the first try. The stated comment must fit in what follows,
    // which rules out many chance matches of the signature.
    for (int candidate = tail.size() - END_SIZE; candidate >= 0; --candidate) {
        const char* record = tail.constData() + candidate;
        if (little(record, 4) == END_SIGNATURE && candidate + END_SIZE + qint64(little(record + 20, 2)) <= tail.size()) {
            at = candidate;
            break;
        }
    }
    if (at < 0)
        return errorResult(unreadable(QStringLiteral("it is not a zip archive")));
    const char* record = tail.constData() + at;
    DirectoryPlace place;
    place.entries = qint64(little(record + 10, 2));
    place.size = qint64(little(record + 12, 4));
    place.offset = qint64(little(record + 16, 4));
    place.end = packageSize - tailSize + at;
    // Only noted here, because these fields may hold mere fillers when a 64-bit record states the
    // true values.
    const bool split = little(record + 4, 2) != 0 || little(record + 6, 2) != 0 || qint64(little(record + 8, 2)) != place.entries;

    const char* locator = record - END64_LOCATOR_SIZE;
    if (at >= END64_LOCATOR_SIZE && little(locator, 4) == END64_LOCATOR_SIGNATURE) {
        const qint64 recordOffset = qint64(little(locator + 8, 8));
        char end64[END64_SIZE];
        // The record must lie wholly before the end record. An offset too large for qint64 shows
        // up as negative, and taking END64_SIZE from the right side avoids an overflow on the
        // left.
        if (recordOffset < 0 || recordOffset > place.end - END64_SIZE || !readAt(fd, recordOffset, end64, END64_SIZE)
            || little(end64, 4) != END64_SIGNATURE)
            return errorResult(unreadable(QStringLiteral("its 64-bit end record is missing")));
        if (little(end64 + 16, 4) != 0 || little(end64 + 20, 4) != 0 || little(end64 + 24, 8) != little(end64 + 32, 8))
            return errorResult(unreadable(QStringLiteral("it spans several volumes")));
        place.entries = qint64(little(end64 + 32, 8));
        place.size = qint64(little(end64 + 40, 8));
        place.offset = qint64(little(end64 + 48, 8));
        // With a 64-bit record the directory has to end where that record begins, not at the old
        // end record.
        place.end = recordOffset;
    } else if (split) {
        return errorResult(unreadable(QStringLiteral("it spans several volumes")));
    }
    // Bytes before the archive or between its parts (a self-extracting
    // stub) would shift every offset: such a package is not read.
    if (place.offset < 0 || place.size < 0 || place.size > place.end || place.offset != place.end - place.size
        || place.size > std::numeric_limits<int>::max() || place.entries > place.size / CENTRAL_SIZE)
        return errorResult(unreadable(QStringLiteral("its central directory is not where its end record states")));
    // From here on offset + size equals end, the size fits the int of a QByteArray, and the count
    // is at most size / 46, so read() can reserve room for it: 460 bytes allow no more than 10
    // entries.
    return valueResult(place);
}

// The 64-bit sizes, offset and disk number replace the fields that are all
// ones, in this order; the extra field holds only the ones replaced.
bool applyZip64(const QByteArray& field, quint64& size, quint64& compressed, quint64& offset, quint64& disk)
{
    int at = 0;
    for (quint64* value : { &size, &compressed, &offset }) {
        // A field with a true value takes no bytes from the extra field. If size and offset are
        // all ones but the compressed size is not, bytes 0 to 7 are the size and 8 to 15 the
        // offset.
        if (*value != 0xffffffffu)
            continue;
        // A missing extra field comes here as too short, so an entry that needs one and lacks it
        // counts as damaged.
        if (at + 8 > field.size())
            return false;
        *value = little(field.constData() + at, 8);
        at += 8;
    }
    if (disk == 0xffffu) {
        if (at + 4 > field.size())
            return false;
        disk = little(field.constData() + at, 4);
    }
    return true;
}

} // namespace

// An error drops the entries read so far, so the caller gets the whole directory or nothing.
// `umask` only matters for modes built from DOS attributes.
Result<QVector<ZipEntry>> ZipDirectoryReader::read(int packageFd, qint64 packageSize, mode_t umask)
{
    const Result<DirectoryPlace> place = findDirectory(packageFd, packageSize);
    if (!place.ok)
        return errorResult(place.error);
    QByteArray directory(int(place.value.size), Qt::Uninitialized);
    if (!readAt(packageFd, place.value.offset, directory.data(), place.value.size))
        return errorResult(unreadable(QStringLiteral("its central directory cannot be read")));

    QVector<ZipEntry> entries;
    entries.reserve(int(place.value.entries));
    int at = 0;
    for (qint64 index = 0; index < place.value.entries; ++index) {
        const char* header = directory.constData() + at;
        // The room for the fixed part is tested before the signature is read, and the lengths
        // below are trusted only after their sum has been tested too.
        if (at + CENTRAL_SIZE > directory.size() || little(header, 4) != CENTRAL_SIGNATURE)
            return errorResult(unreadable(QStringLiteral("its central directory ends early")));
        const int nameLength = int(little(header + 28, 2));
        const int extraLength = int(little(header + 30, 2));
        const int commentLength = int(little(header + 32, 2));
        if (at + CENTRAL_SIZE + nameLength + extraLength + commentLength > directory.size())
            return errorResult(unreadable(QStringLiteral("its central directory ends early")));
        const int host = int(little(header + 5, 1));
        const quint32 flags = quint32(little(header + 8, 2));
        quint64 size = little(header + 24, 4);
        quint64 compressed = little(header + 20, 4);
        quint64 offset = little(header + 42, 4);
        quint64 disk = little(header + 34, 2);
        const quint32 attributes = quint32(little(header + 38, 4));
        QByteArray path(header + CENTRAL_SIZE, nameLength);
        const char* extra = header + CENTRAL_SIZE + nameLength;
        // Moves on to the next entry already; `header` and `extra` still point into this one.
        at += CENTRAL_SIZE + nameLength + extraLength + commentLength;

        ZipEntry entry;
        entry.method = int(little(header + 10, 2));
        entry.crc = quint32(little(header + 16, 4));
        const QByteArray zip64 = extraField(extra, extraLength, ZIP64_FIELD);
        // The disk number is judged after the 64-bit value has replaced it; anything but the first
        // disk is refused.
        if (!applyZip64(zip64, size, compressed, offset, disk) || disk != 0)
            return errorResult(unreadable(QStringLiteral("the entry of '%1' is damaged").arg(QString::fromLatin1(path))));
        // The unpacked size may exceed the package and only has to fit qint64, while packed data
        // and offset cannot go beyond the package's own size.
        if (size > quint64(std::numeric_limits<qint64>::max()) || compressed > quint64(packageSize) || offset > quint64(packageSize))
            return errorResult(unreadable(QStringLiteral("the entry of '%1' is damaged").arg(QString::fromLatin1(path))));

        // unzip takes the UTF-8 name of the Unicode path field when it
        // belongs to this name, and reads backslashes of DOS tools as
        // separators when no slash is there.
        const QByteArray unicodePath = extraField(extra, extraLength, UNICODE_PATH_FIELD);
        // The field holds a version byte, the CRC-32 of the plain name and then the UTF-8 name. A
        // CRC that does not match means that the entry was renamed without the field, which is
        // then ignored.
        if (unicodePath.size() > 5 && unicodePath.at(0) == 1
            && little(unicodePath.constData() + 1, 4) == crc32(0, reinterpret_cast<const Bytef*>(path.constData()), uInt(path.size())))
            path = unicodePath.mid(5);
        if (host == HOST_FAT && !path.contains('/'))
            path.replace('\\', '/');

        PackageMember& judged = entry.judged;
        // The path must be final by now: a FAT name that ended in a backslash ends in "/" here,
        // and that makes it a folder.
        judged.type = memberType(path, attributes, host);
        judged.name = QFile::decodeName(path);
        // A folder has no content to unpack, so a size stated for it is not counted.
        judged.size = judged.type == QLatin1Char('d') ? 0 : qint64(size);
        entry.path = path;
        entry.compressedSize = qint64(compressed);
        entry.localHeaderOffset = qint64(offset);
        entry.mode = modeFromAttributes(attributes, judged.type == QLatin1Char('d'), host, umask);
        // The first flaw that applies is kept. Folders skip the test of the method, as nothing of
        // them is unpacked.
        if (!representable(path))
            judged.flaw = QStringLiteral("the name '%1' is not valid in the file-name encoding (UTF-8)").arg(judged.name);
        else if ((flags & ENCRYPTED) != 0)
            judged.flaw = QStringLiteral("the member '%1' is encrypted").arg(judged.name);
        else if (judged.type != QLatin1Char('d') && !isUnpackedMethod(entry.method))
            judged.flaw = QStringLiteral("the member '%1' is packed by a method this program does not unpack (%2)")
                              .arg(judged.name)
                              .arg(entry.method);
        // Flawed entries are added too, in the order of the directory, so that the caller can
        // refuse them with their reason.
        entries.append(entry);
    }
    return valueResult(entries);
}
