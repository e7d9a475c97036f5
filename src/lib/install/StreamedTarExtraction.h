#pragma once

#include "foundation/Result.h"
#include "install/PackageMember.h"

#include <QString>
#include <QStringList>

#include <functional>

class GzipFileStream;

// Unpacks a tar.gz in one pass over its compressed data: the package is
// decompressed here, each member header is read and judged, and the plain
// tar stream is handed to a tar process that writes the files. tar receives
// each piece of the stream only after every header in it passed the check,
// so it never writes a member the check has not seen; a refusal stops it.
class StreamedTarExtraction {
public:
    using MemberCheck = std::function<Result<void>(const PackageMember&)>;

    // `arguments` make tar extract the archive it reads on standard input;
    // its error output goes to `errorFile`.
    StreamedTarExtraction(const QString& tar, const QStringList& arguments, const QString& errorFile, int timeoutMs);

    Result<void> run(GzipFileStream& package, const MemberCheck& check);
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
