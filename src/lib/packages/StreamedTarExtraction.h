#pragma once

#include "foundation/Result.h"
#include "packages/TarMemberReader.h"

#include <QString>
#include <QStringList>

#include <functional>

class PackageMemberCheck;
class PackageTreePlan;

// Unpacks a tar package in one pass over its decompressed stream: each
// member is read here, judged and placed, and only the accepted members,
// written afresh as a plain tar stream under their planned names, go to a tar
// process that makes the files. Nothing of the package reaches tar unread,
// so tar writes exactly what the check accepted where the plan put it,
// whatever another reader would make of the package's bytes; a refusal
// stops it.
class StreamedTarExtraction {
public:
    // `arguments` make tar extract the archive it reads on standard input;
    // its error output goes to `errorFile`.
    StreamedTarExtraction(const QString& tar, const QStringList& arguments, const QString& errorFile, int timeoutMs);

    Result<void> run(const TarMemberReader::Source& package, PackageMemberCheck& check, PackageTreePlan& plan);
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
