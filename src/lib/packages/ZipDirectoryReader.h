#pragma once

#include "foundation/Result.h"
#include "packages/ZipEntry.h"

#include <QVector>

#include <sys/types.h>

// Reads the central directory of a zip package: every member with its name,
// type, mode and sizes as unzip takes them from there. What the program
// cannot write as unzip would (an encrypted member, a compression method it
// does not unpack, a name that is not valid UTF-8) is noted as the member's
// flaw; a package whose directory cannot be read fails as a whole.
class ZipDirectoryReader {
public:
    // `packageFd` is read with pread only; `umask` shapes the modes of
    // members made on systems that store none.
    static Result<QVector<ZipEntry>> read(int packageFd, qint64 packageSize, mode_t umask);
};
