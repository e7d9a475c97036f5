#pragma once

#include "toolconfig/Project.h"

#include <QDateTime>
#include <QList>

// The projects read from one recent-projects file and the file's
// modification time when it was read.
class ProjectCacheItem {
public:
    ProjectCacheItem() = default;
    ProjectCacheItem(const QList<Project>& projects, const QDateTime& lastModified);

    QList<Project> getRecentProjects() const { return m_recentProjects; }
    QDateTime getLastModified() const { return m_lastModified; }

    bool operator==(const ProjectCacheItem& other) const;
    bool operator!=(const ProjectCacheItem& other) const { return !(*this == other); }

private:
    QList<Project> m_recentProjects;
    QDateTime m_lastModified;
};
