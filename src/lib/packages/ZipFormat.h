#pragma once

#include <QByteArray>
#include <QString>

// The pieces of the zip format that the directory reader and the member
// reader share.
namespace ZipFormat {

// A little-endian number of `width` bytes.
quint64 little(const char* at, int width);
// Reads exactly `size` bytes at `offset`; false at the file's end or on an error.
bool readAt(int fd, qint64 offset, char* into, qint64 size);
// The body of the first extra field with `tag`; empty when there is none.
QByteArray extraField(const char* extra, int length, quint16 tag);
// Stored, deflated or bzip2: the methods of the packages real tools make
// that the program unpacks.
bool isUnpackedMethod(int method);
// The failure of a package that cannot be read, with its reason.
QString unreadable(const QString& reason);

constexpr int STORED = 0;
constexpr int DEFLATED = 8;
constexpr int BZIP2 = 12;

} // namespace ZipFormat
