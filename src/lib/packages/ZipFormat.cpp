/*
 * Byte-level groundwork for parsing zip data: numbers are decoded from raw bytes, file ranges are
 * read by position, and extra fields are searched within a given length.
 */
#include "packages/ZipFormat.h"

#include <cerrno>
#include <unistd.h>

namespace ZipFormat {

quint64 little(const char* at, int width)
{
    // Begins with the last byte, so the bytes 50 4b 03 04 give 0x04034b50.
    quint64 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | quint8(at[i]);
    return value;
}

bool readAt(int fd, qint64 offset, char* into, qint64 size)
{
    while (size > 0) {
        const ssize_t got = ::pread(fd, into, size_t(size), off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // pread gives 0 at the file's end, so a range that is cut short fails too.
        if (got <= 0)
            return false;
        into += got;
        offset += got;
        size -= got;
    }
    return true;
}

QByteArray extraField(const char* extra, int length, quint16 tag)
{
    int at = 0;
    while (at + 4 <= length) {
        const int size = int(little(extra + at + 2, 2));
        // A field that claims more than the block holds ends the search.
        if (at + 4 + size > length)
            break;
        if (little(extra + at, 2) == tag)
            return QByteArray(extra + at + 4, size);
        at += 4 + size;
    }
    return QByteArray();
}

bool isUnpackedMethod(int method) { return method == STORED || method == DEFLATED || method == BZIP2; }

QString unreadable(const QString& reason) { return QStringLiteral("Failed to read the package: ") + reason; }

} // namespace ZipFormat
