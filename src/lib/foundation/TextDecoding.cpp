/*
 * Decodes bytes as UTF-8, stopping before a NUL if present.
 */
#include "foundation/TextDecoding.h"

QString fromUtf8UpToNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}
