/*
 * Mounts a tmpfs of a given size, reads its fill level with statvfs and can follow the peak from a
 * sampling thread, which ends before the volume is unmounted.
 */
#include "support/SmallVolume.h"

#include <QDir>
#include <QFile>

#include <sys/mount.h>
#include <sys/statvfs.h>

SmallVolume::SmallVolume(const QString& path, qint64 bytes)
    : m_path(path)
{
    QDir().mkpath(path);
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    m_mounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) == 0;
}

SmallVolume::~SmallVolume()
{
    // Destroying a std::thread that is still joinable would terminate the process.
    if (m_watcher.joinable())
        stopWatching();
    // MNT_DETACH takes the folder out of the tree even while files on it are open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

qint64 SmallVolume::usedBytes() const
{
    struct statvfs status;
    if (::statvfs(QFile::encodeName(m_path).constData(), &status) != 0)
        return -1;
    // Counted in units of f_frsize: 10 blocks with 7 free at 4096 bytes give 12288.
    return qint64(status.f_blocks - status.f_bfree) * qint64(status.f_frsize);
}

void SmallVolume::startWatching()
{
    m_peak = usedBytes();
    // Set before the thread starts, or its loop could end at once.
    m_watching = true;
    m_watcher = std::thread([this] {
        while (m_watching) {
            const qint64 used = usedBytes();
            if (used > m_peak)
                m_peak = used;
            std::this_thread::yield();
        }
    });
}

qint64 SmallVolume::stopWatching()
{
    m_watching = false;
    if (m_watcher.joinable())
        m_watcher.join();
    return m_peak;
}
