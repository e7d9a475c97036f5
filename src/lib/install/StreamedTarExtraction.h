#pragma once

#include "foundation/Result.h"
#include "install/TarMemberReader.h"

#include <QString>
#include <QStringList>

#include <functional>

class PackageMemberCheck;

// Unpacks a tar package in one pass over its decompressed stream: each
// member is read here and judged, and only the accepted members, written
// afresh as a plain tar stream, go to a tar process that makes the files.
// Nothing of the package reaches tar unread, so tar writes exactly what the
// check accepted, whatever another reader would make of the package's
// bytes; a refusal stops it.
class StreamedTarExtraction {
public:
    // `arguments` make tar extract the archive it reads on standard input;
    // its error output goes to `errorFile`.
    StreamedTarExtraction(const QString& tar, const QStringList& arguments, const QString& errorFile, int timeoutMs);

    Result<void> run(const TarMemberReader::Source& package, PackageMemberCheck& check);
    // After a failed run: whether the package itself could not be read (as
    // opposed to a refusal or a failure of tar).
    bool packageUnreadable() const { return m_packageUnreadable; }

private:
    const QString m_tar;
    const QStringList m_arguments;
    const QString m_errorFile;
    const int m_timeoutMs;
    bool m_packageUnreadable = false;
};
