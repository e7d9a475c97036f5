// The reference for a whole install: the package fetched with curl, checked
// with sha256sum and unpacked with tar, one after another, in one shell.
// tar restores no owners and applies the umask, as the installer does.
#pragma once

#include "RunUsage.h"

#include <QDir>
#include <QString>

namespace bench {

// Its wall time (negative when a step failed), processor time and peak
// memory; the package is left in <work>/f.tar.gz and its tree in
// <work>/tree, without its top folder.
inline RunUsage fetchCheckAndUnpack(const QString& work, const QString& url, const QString& sha256)
{
    QDir().mkpath(work + QStringLiteral("/tree"));
    const QString script = QStringLiteral("curl -sS -o \"$1/f.tar.gz\" \"$2\" && echo \"$3  $1/f.tar.gz\" | sha256sum -c --quiet && "
                                          "tar --no-same-owner --no-same-permissions -xzf \"$1/f.tar.gz\" -C \"$1/tree\" "
                                          "--strip-components=1");
    return ofCommand(QStringLiteral("sh"), { QStringLiteral("-c"), script, QStringLiteral("sh"), work, url, sha256 });
}

} // namespace bench
