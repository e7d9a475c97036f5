#pragma once

#include <QByteArray>
#include <QStringList>
#include <QVector>

#include <optional>

// Reads small files, each within a time bound, for files whose read may
// block for long: a process's command line is read from its memory, which
// waits while that process holds its memory lock (in the middle of a large
// mmap or munmap). The reads run in a helper process, which is ended when
// one of them takes longer than the bound (such a wait ends with a kill, not
// otherwise) and started again for the files after it.
class BoundedFileReads {
public:
    BoundedFileReads() = delete;

    // At most this much of each file is read.
    static constexpr int MOST_BYTES = 1 << 20;

    // Each file's bytes in order; no value for a file that could not be read
    // or whose read took longer than boundMs.
    static QVector<std::optional<QByteArray>> read(const QStringList& files, int boundMs);
};
