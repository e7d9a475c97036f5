#pragma once

#include "foundation/Result.h"
#include "install/ZipEntry.h"

#include <QString>
#include <QVector>

#include <sys/types.h>

class PackageMemberCheck;

// Writes the accepted members of a zip package into an empty folder, laid
// out as unzip lays them out: files by a few threads side by side, none ever
// longer than its member states; symbolic links only once every file is
// written, so that nothing is written through one; the folders' own modes
// and times last, deepest first. The members' names were checked before:
// none is absolute, climbs out, repeats another or lies below a link.
class ZipTreeWriter {
public:
    ZipTreeWriter(int packageFd, qint64 packageSize, const QString& root, mode_t umask);
    ~ZipTreeWriter();
    ZipTreeWriter(const ZipTreeWriter&) = delete;
    ZipTreeWriter& operator=(const ZipTreeWriter&) = delete;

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
    int m_rootFd = -1;
};
