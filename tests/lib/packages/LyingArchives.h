#pragma once

#include <QByteArray>
#include <QString>

// Archives that understate the size of a member: its data stays as it is,
// only the stated sizes change.

// Rewrites the unpacked size a zip states for the member, in its local
// header and in the central directory.
bool understateZipMember(const QString& package, const QByteArray& memberName, quint32 statedSize);

// Rewrites the size in the member's tar header (and the header's checksum);
// the member's data blocks stay, so what follows the stated size is read as
// the next header.
bool understateTarMember(const QString& tarFile, const QByteArray& memberName, quint32 statedSize);
