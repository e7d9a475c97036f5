#pragma once

// Design note. The one rule by which every cache of file contents (desktop
// entries, stored walks, ".feed" markers) tells a file unchanged; what they
// save shows in bench/local_rescan. Must stay true when changing it: every
// figure here takes part in the comparison (a figure left out lets a
// rewritten file pass for the old one), times stay in nanoseconds, and
// nothing read from a file whose times are within SETTLED_AFTER_NS of the
// read is kept, since a rewrite within one tick of the file system's clock
// can leave every figure as it was.

#include <QString>
#include <QtGlobal>

#include <optional>

struct stat;

// What tells one state of a file from another: its device, inode, size and
// change and modification times, in nanoseconds. A file whose times are not
// yet older than a margin before the moment it was read may have been
// rewritten within the same tick of the file system's clock, leaving every
// one of those figures as it was: what was read from it is not to be kept.
struct FileIdentity {
    static constexpr qint64 SETTLED_AFTER_NS = 2'000'000'000;

    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    bool operator==(const FileIdentity& other) const;
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
    // True when the file's times lie far enough before readAtNs.
    bool settledBefore(qint64 readAtNs) const;

    // The identity in a status the caller read (links followed).
    static FileIdentity of(const struct stat& status);
    // The identity of the file at the path, links followed; none when it
    // cannot be read.
    static std::optional<FileIdentity> ofPath(const QString& path);
    // The current time, in nanoseconds since the epoch.
    static qint64 nowNs();
};
