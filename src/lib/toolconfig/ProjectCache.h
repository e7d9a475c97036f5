#pragma once

#include "toolconfig/ProjectCacheItem.h"

#include <QHash>
#include <QMutex>
#include <QString>

// What was read from every recent-projects file so far, so that a file is
// parsed again only after it changed. Shared by overlapping searches; it
// only grows.
class ProjectCache {
public:
    ProjectCache() = default;
    virtual ~ProjectCache() = default;
    ProjectCache(const ProjectCache&) = delete;
    ProjectCache& operator=(const ProjectCache&) = delete;

    virtual bool cached(const QString& path) const;
    // Inserts the entry or replaces both its projects and its time.
    virtual void update(const QString& path, const ProjectCacheItem& item);
    // Empty for a path never cached.
    virtual QList<Project> getProjects(const QString& path) const;
    // Null for a path never cached.
    QDateTime lastModified(const QString& path) const;

private:
    mutable QMutex m_mutex;
    QHash<QString, ProjectCacheItem> m_items;
};
