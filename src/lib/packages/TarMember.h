#pragma once

#include "packages/PackageMember.h"

#include <QByteArray>
#include <QVector>

// One region of a member's content that holds data; the rest of the file
// up to its size is a hole.
struct TarDataRegion {
    qint64 offset = 0;
    qint64 length = 0;
};

// A member as the package reader understood it, with everything needed to
// write it again: the judged view for the checks, and the exact bytes of its
// names.
struct TarMember {
    PackageMember judged; // judged.size is the data written, holes excluded
    QByteArray path;
    QByteArray linkPath; // of a symbolic or hard link
    int mode = 0; // permission bits only
    qint64 modificationTime = 0; // seconds, before 1970 below zero
    long modificationNs = 0; // and nanoseconds after them, 0 to 999,999,999
    qint64 apparentSize = 0; // of a file, holes included
    // Where the data of a file lies, in order; one region for a plain file.
    QVector<TarDataRegion> regions;

    bool isSparse() const { return regions.size() != 1 || regions.first().offset != 0 || regions.first().length != apparentSize; }
};
