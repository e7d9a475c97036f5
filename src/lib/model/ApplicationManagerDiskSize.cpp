/*
 * Adds up the directories of installed builds other than each managed entry's current one. The sum
 * is built under m_lock with the help of the path cache, then published through an atomic, which
 * is all the getters read. Listeners hear of it only when the total differs from the last one.
 */
#include "model/ApplicationManagerDiskSize.h"

#include "foundation/FileUtils.h"
#include "foundation/WorkerThread.h"
#include "model/ApplicationManagerModelLocalEntry.h"

#include <QDebug>
#include <QFileInfo>
#include <QMutexLocker>

namespace {

// Links resolved; empty for a directory that is gone, and for an empty path,
// which QDir would take for the current directory.
QString canonicalPathOf(const QString& directory) { return directory.isEmpty() ? QString() : QFileInfo(directory).canonicalFilePath(); }

} // namespace

ApplicationManagerDiskSize::ApplicationManagerDiskSize(QObject* parent)
    : QObject(parent)
{
}

void ApplicationManagerDiskSize::recalculateSize(const QList<ApplicationManagerModelLocalEntry>& entries)
{
    // The list is captured by value, so the caller's may go at once; this object must outlive the
    // work.
    WorkerThread::runInThread([this, entries]() { recalculateSizeNow(entries); });
}

void ApplicationManagerDiskSize::recalculateSizeNow(const QList<ApplicationManagerModelLocalEntry>& entries)
{
    QMutexLocker locker(&m_lock);
    qInfo() << "Calculating occupied disk space";
    qint64 total = 0;
    for (const ApplicationManagerModelLocalEntry& entry : entries) {
        if (entry.isDetected())
            continue;
        // Both sides are resolved before comparing, so a link to the current build isn't counted
        // as an old one.
        const QString currentPath = canonicalPathOf(entry.getLocalItem().getInstallDir());
        for (const LocalFeedItem& item : entry.getInstalledItems()) {
            const QString path = canonicalPathOf(item.getInstallDir());
            // A build that is gone resolves to no path and counts nothing.
            if (path.isEmpty() || path == currentPath)
                continue;
            auto cached = m_cache.constFind(path);
            if (cached == m_cache.constEnd())
                cached = m_cache.insert(path, getDirectorySize(path));
            total += cached.value();
        }
    }
    deleteOutdatedKeys();
    qInfo() << "Disk space used by old builds" << humanFileSize(total, 1);
    // exchange hands back the previous total: from the initial 0, a first result of 0 emits
    // nothing, while 5000 does.
    const bool changed = m_total.exchange(total) != total;
    // Released before the signal, since a directly connected slot that recalculates would deadlock
    // on this non-recursive mutex.
    locker.unlock();
    if (changed)
        emit diskSizeRecalculated();
}

void ApplicationManagerDiskSize::deleteOutdatedKeys()
{
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        if (QFileInfo::exists(it.key()))
            ++it;
        else
            it = m_cache.erase(it);
    }
}

qint64 ApplicationManagerDiskSize::getSize() const { return m_total.load(); }

QString ApplicationManagerDiskSize::getFormattedSize() const { return humanFileSize(getSize(), 1); }
