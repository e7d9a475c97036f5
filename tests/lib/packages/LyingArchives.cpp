/*
 * Edits the size fields of zip and tar archives in memory and writes the result back, so that a
 * header disagrees with the data behind it. A zip is searched for record signatures, while a tar
 * is walked header by header from its start. When the member is not found as expected, the
 * functions return false and leave the file unwritten.
 */
#include "LyingArchives.h"

#include "PatchFixtures.h"

namespace {

constexpr int TAR_BLOCK = 512;

quint32 readLittleEndian(const QByteArray& bytes, int offset, int width)
{
    quint32 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(offset + i));
    return value;
}

void writeLittleEndian(QByteArray& bytes, int offset, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = char((value >> (8 * i)) & 0xff);
}

// Patches every record with `signature` whose name (at nameOffset, its
// length at lengthOffset) is the member's; returns how many it patched.
int patchRecords(QByteArray& bytes, const QByteArray& signature, int sizeOffset, int lengthOffset, int nameOffset,
    const QByteArray& memberName, quint32 statedSize)
{
    int patched = 0;
    for (int at = bytes.indexOf(signature); at >= 0; at = bytes.indexOf(signature, at + 1)) {
        // The name starts after the size and length fields in both layouts used here, so this one
        // bound also keeps those fields inside the buffer.
        if (at + nameOffset > bytes.size())
            break;
        const int length = int(readLittleEndian(bytes, at + lengthOffset, 2));
        if (bytes.mid(at + nameOffset, length) != memberName)
            continue;
        writeLittleEndian(bytes, at + sizeOffset, statedSize);
        ++patched;
    }
    return patched;
}

} // namespace

bool understateZipMember(const QString& package, const QByteArray& memberName, quint32 statedSize)
{
    QByteArray bytes = readFile(package);
    const int local = patchRecords(bytes, QByteArray("PK\x03\x04", 4), 22, 26, 30, memberName, statedSize);
    const int central = patchRecords(bytes, QByteArray("PK\x01\x02", 4), 24, 28, 46, memberName, statedSize);
    // Exactly one record of each kind must match; two members of the same name count as a failure.
    return local == 1 && central == 1 && writeFile(package, bytes);
}

bool understateTarMember(const QString& tarFile, const QByteArray& memberName, quint32 statedSize)
{
    QByteArray bytes = readFile(tarFile);
    for (int at = 0; at + TAR_BLOCK <= bytes.size();) {
        const QByteArray name = bytes.mid(at, 100).split('\0').first();
        if (name.isEmpty())
            return false;
        const qint64 size = bytes.mid(at + 124, 12).split('\0').first().trimmed().toLongLong(nullptr, 8);
        if (name == memberName) {
            // Eleven octal digits and a NUL fill the field: 10 becomes 00000000012, and the
            // largest quint32 needs exactly eleven digits.
            const QByteArray field = QByteArray::number(statedSize, 8).rightJustified(11, '0') + '\0';
            bytes.replace(at + 124, 12, field);
            // The checksum is defined over the header with its own field read as spaces, so that
            // field is blanked before summing.
            bytes.replace(at + 148, 8, QByteArray(8, ' '));
            quint32 sum = 0;
            for (int i = 0; i < TAR_BLOCK; ++i)
                sum += quint8(bytes.at(at + i));
            bytes.replace(at + 148, 8, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
            return writeFile(tarFile, bytes);
        }
        // One header block plus the data rounded up to whole blocks: 513 bytes give 1 + 2, an
        // empty member just 1.
        at += TAR_BLOCK * int(1 + (size + TAR_BLOCK - 1) / TAR_BLOCK);
    }
    return false;
}
