/*
 * Creates files, folders and links below one root folder, and opens or retimes entries there,
 * working from descriptors instead of joined path strings. The constructor opens the root and
 * probes once for openat2; later calls then either hand whole paths to the kernel or walk them in
 * openParent(). With openat2, missing parents are made by openParent() and makeFolder() calling
 * each other on ever shorter paths, while the walk makes them as it goes. Parent descriptors are
 * given back through closeParent(), which spares the root's, and errno is kept across that close
 * because callers act on it.
 */
#include "packages/StagingTree.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// O_PATH is enough for a folder that only anchors further *at calls, and it needs no read
// permission on the folder.
constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr unsigned long long RESOLVE_INSIDE = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;

int openat2Inside(int folderFd, const char* path, int flags, mode_t mode)
{
    open_how how {};
    how.flags = quint64(flags);
    // openat2 fails with EINVAL on a mode without O_CREAT, where openat would ignore it.
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_INSIDE;
    int fd;
    do {
        fd = int(::syscall(SYS_openat2, folderFd, path, &how, sizeof how));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

QByteArray parentPath(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    // "a/b/c" gives "a/b"; "c" gives an empty path, which makeFolder() takes as the root, already
    // there.
    return slash > 0 ? path.left(slash) : QByteArray();
}

} // namespace

StagingTree::StagingTree(const QString& root, Resolution resolution)
    : m_rootFd(::open(QFile::encodeName(root).constData(), FOLDER_FLAGS))
{
    if (m_rootFd < 0 || resolution == COMPONENT_BY_COMPONENT)
        return;
    // Kernels before 5.6, and sandboxes that filter the call, lack openat2.
    const int probe = openat2Inside(m_rootFd, ".", FOLDER_FLAGS, 0);
    // Set only here, so threads sharing the tree later just read it.
    m_hasOpenat2 = probe >= 0;
    if (probe >= 0)
        ::close(probe);
}

StagingTree::~StagingTree()
{
    if (m_rootFd >= 0)
        ::close(m_rootFd);
}

void StagingTree::closeParent(int fd) const
{
    if (fd >= 0 && fd != m_rootFd)
        ::close(fd);
}

int StagingTree::openParent(const QByteArray& path, QByteArray* leaf, bool makeMissing) const
{
    const int slash = path.lastIndexOf('/');
    *leaf = slash < 0 ? path : path.mid(slash + 1);
    if (slash < 0)
        return m_rootFd;
    const QByteArray parent = path.left(slash);
    if (m_hasOpenat2) {
        int fd = openat2Inside(m_rootFd, parent.constData(), FOLDER_FLAGS, 0);
        // makeFolder() comes back here with the parent's own parent, until a folder exists or the
        // root is reached; then the missing ones are made from the top down.
        if (fd < 0 && errno == ENOENT && makeMissing && makeFolder(parent))
            fd = openat2Inside(m_rootFd, parent.constData(), FOLDER_FLAGS, 0);
        return fd;
    }
    int fd = m_rootFd;
    for (const QByteArray& component : parent.split('/')) {
        // O_NOFOLLOW does not stop "..", so the walk must refuse it itself; a leading or doubled
        // slash shows up as an empty component.
        if (component.isEmpty() || component == "." || component == "..") {
            closeParent(fd);
            errno = EINVAL;
            return -1;
        }
        int next = ::openat(fd, component.constData(), FOLDER_FLAGS);
        // EEXIST means that another thread made the folder after the first openat; opening it
        // again serves both.
        if (next < 0 && errno == ENOENT && makeMissing && (::mkdirat(fd, component.constData(), 0777) == 0 || errno == EEXIST))
            next = ::openat(fd, component.constData(), FOLDER_FLAGS);
        const int error = errno;
        closeParent(fd);
        if (next < 0) {
            errno = error;
            return -1;
        }
        fd = next;
    }
    return fd;
}

int StagingTree::openBelow(const QByteArray& path, int flags, mode_t mode) const
{
    if (m_hasOpenat2)
        return openat2Inside(m_rootFd, path.constData(), flags, mode);
    QByteArray leaf;
    const int parent = openParent(path, &leaf, false);
    if (parent < 0)
        return -1;
    // The walk covered only the folders above, so the leaf needs its own O_NOFOLLOW.
    const int fd = ::openat(parent, leaf.constData(), flags | O_NOFOLLOW, mode);
    const int error = errno;
    closeParent(parent);
    errno = error;
    return fd;
}

int StagingTree::createFile(const QByteArray& path, mode_t mode) const
{
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = openBelow(path, flags, mode);
    // Parents are made only after ENOENT, so a file in an existing folder costs no extra call.
    if (fd < 0 && errno == ENOENT && makeFolder(parentPath(path)))
        fd = openBelow(path, flags, mode);
    return fd;
}

bool StagingTree::makeFolder(const QByteArray& path) const
{
    if (path.isEmpty())
        return true;
    QByteArray leaf;
    const int parent = openParent(path, &leaf, true);
    if (parent < 0)
        return false;
    const bool made = ::mkdirat(parent, leaf.constData(), 0777) == 0 || errno == EEXIST;
    const int error = errno;
    closeParent(parent);
    errno = error;
    return made;
}

bool StagingTree::makeLink(const QByteArray& target, const QByteArray& path) const
{
    QByteArray leaf;
    const int parent = openParent(path, &leaf, true);
    if (parent < 0)
        return false;
    // The target is stored as given, without being resolved; an entry already at the path fails
    // the call with EEXIST.
    const bool made = ::symlinkat(target.constData(), parent, leaf.constData()) == 0;
    const int error = errno;
    closeParent(parent);
    errno = error;
    return made;
}

// Goes through the tree to spare the root's descriptor, so the tree must outlive its HeldParent.
StagingTree::HeldParent::~HeldParent()
{
    if (m_tree)
        m_tree->closeParent(m_fd);
}

bool StagingTree::holdParent(const QByteArray& path, HeldParent& held, QByteArray* leaf, bool makeMissing) const
{
    const int slash = path.lastIndexOf('/');
    const QByteArray parent = slash < 0 ? QByteArray() : path.left(slash);
    // After "a/b/x", "a/b/y" reuses the descriptor, while "a/c/z" closes it and opens "a/c". A
    // failed open leaves -1 here, so the same parent is tried again next time.
    if (held.m_tree == this && held.m_fd >= 0 && held.m_path == parent) {
        *leaf = path.mid(slash + 1);
        return true;
    }
    if (held.m_tree)
        held.m_tree->closeParent(held.m_fd);
    held.m_tree = this;
    held.m_path = parent;
    held.m_fd = openParent(path, leaf, makeMissing);
    return held.m_fd >= 0;
}

bool StagingTree::makeFolder(const QByteArray& path, HeldParent& held) const
{
    if (path.isEmpty())
        return true;
    QByteArray leaf;
    return holdParent(path, held, &leaf, true) && (::mkdirat(held.m_fd, leaf.constData(), 0777) == 0 || errno == EEXIST);
}

bool StagingTree::setTimes(const QByteArray& path, const timespec times[2], HeldParent& held) const
{
    QByteArray leaf;
    return holdParent(path, held, &leaf, false) && ::utimensat(held.m_fd, leaf.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Not O_PATH: reading entries and fchmod both fail on such a descriptor.
int StagingTree::openFolder(const QByteArray& path) const { return openBelow(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); }
