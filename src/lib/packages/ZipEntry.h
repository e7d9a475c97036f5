#pragma once

#include "packages/PackageMember.h"

#include <QByteArray>

// One member of a zip package as its central directory states it, with
// everything needed to write it: the judged view for the checks, the name's
// bytes as they go to disk, where its data lies and how it is packed.
struct ZipEntry {
    PackageMember judged; // judged.size: the unpacked size the member states
    QByteArray path; // "/"-separated, as the package names it
    // Where it lands below the build folder, stripped and in canonical form
    // (PackageTreePlan); empty when it lands nowhere.
    QByteArray planned;
    int method = 0; // 0 stored, 8 deflated, 12 bzip2
    quint32 crc = 0;
    qint64 compressedSize = 0;
    qint64 localHeaderOffset = 0;
    int mode = 0; // the permission bits unzip gives it, never a set-id bit
};
