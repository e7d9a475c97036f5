#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>
#include <time.h>

// Makes entries below one folder, given by canonical paths relative to it
// (no empty, "." or ".." component), and never through a symbolic link: each
// path is resolved inside the folder without following one, by openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else by an
// openat with O_NOFOLLOW per component. A link in the way fails the call
// (ELOOP or ENOTDIR). Missing folders above an entry are made on the way.
// The calls are safe from several threads; each returns -1 or false with
// errno set on failure.
class StagingTree {
public:
    enum Resolution {
        BENEATH_IN_ONE_CALL, // openat2 where the kernel has it
        COMPONENT_BY_COMPONENT,
    };

    // The folder that the entries last made or changed lie in, held open
    // for the next ones in the same folder: one thread's, passed to the
    // calls that take it.
    class HeldParent {
    public:
        HeldParent() = default;
        ~HeldParent();
        HeldParent(const HeldParent&) = delete;
        HeldParent& operator=(const HeldParent&) = delete;

    private:
        friend class StagingTree;
        const StagingTree* m_tree = nullptr;
        QByteArray m_path;
        int m_fd = -1;
    };

    explicit StagingTree(const QString& root, Resolution resolution = BENEATH_IN_ONE_CALL);
    ~StagingTree();
    StagingTree(const StagingTree&) = delete;
    StagingTree& operator=(const StagingTree&) = delete;

    bool isValid() const { return m_rootFd >= 0; }

    // A new file, open for writing; nothing may be at its path.
    int createFile(const QByteArray& path, mode_t mode) const;
    // The folder and those above it; one that is there already is as good.
    bool makeFolder(const QByteArray& path) const;
    bool makeLink(const QByteArray& target, const QByteArray& path) const;
    // As makeFolder, through the folder held in `held`, which then holds the
    // new folder's parent.
    bool makeFolder(const QByteArray& path, HeldParent& held) const;
    // An existing folder, open for reading its entries and changing its mode
    // and times.
    int openFolder(const QByteArray& path) const;
    // The access and modification times of an existing entry, a link's own.
    bool setTimes(const QByteArray& path, const timespec times[2], HeldParent& held) const;

private:
    // The folder the path's last component lies in, and that component;
    // the root's own descriptor is not handed out, so close only what
    // differs from it.
    int openParent(const QByteArray& path, QByteArray* leaf, bool makeMissing) const;
    int openBelow(const QByteArray& path, int flags, mode_t mode) const;
    void closeParent(int fd) const;
    // The parent of `path` in `held`, opened unless it holds it already.
    bool holdParent(const QByteArray& path, HeldParent& held, QByteArray* leaf, bool makeMissing) const;

    int m_rootFd = -1;
    bool m_hasOpenat2 = false;
};
