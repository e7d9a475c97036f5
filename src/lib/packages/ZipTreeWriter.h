#pragma once

#include "foundation/Result.h"
#include "packages/StagingTree.h"
#include "packages/ZipEntry.h"

#include <QString>
#include <QVector>

#include <sys/types.h>

class PackageMemberCheck;

// Writes the accepted members of a zip package into an empty folder, each at
// its planned path: files by a few threads side by side, none ever longer
// than its member states; symbolic links once every file is written; the
// folders' own modes and times last, deepest first. The plan refused every
// name that leads outside, repeats another or lies below a link, and every
// entry is made without following a link all the same.
class ZipTreeWriter {
public:
    ZipTreeWriter(int packageFd, qint64 packageSize, const QString& root, mode_t umask);

    // A member that unpacks past its stated size is refused in `check`'s words.
    Result<void> write(const QVector<ZipEntry>& entries, const PackageMemberCheck& check);

    // Threads for the files of one package: the cores this process may run
    // on, up to a few.
    static int threadCount();

private:
    const int m_packageFd;
    const qint64 m_packageSize;
    const QString m_root;
    const mode_t m_umask;
    const StagingTree m_tree;
};
