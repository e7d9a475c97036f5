/*
 * Keeps the last parsed list and file time for each path behind one mutex; each call locks by
 * itself, so a list and a time fetched separately may stem from different updates.
 */
#include "toolconfig/ProjectCache.h"

#include <QMutexLocker>

bool ProjectCache::cached(const QString& path) const
{
    QMutexLocker locker(&m_mutex);
    return m_items.contains(path);
}

void ProjectCache::update(const QString& path, const ProjectCacheItem& item)
{
    QMutexLocker locker(&m_mutex);
    m_items.insert(path, item);
}

QList<Project> ProjectCache::getProjects(const QString& path) const
{
    QMutexLocker locker(&m_mutex);
    return m_items.value(path).getRecentProjects();
}

QDateTime ProjectCache::lastModified(const QString& path) const
{
    QMutexLocker locker(&m_mutex);
    return m_items.value(path).getLastModified();
}
