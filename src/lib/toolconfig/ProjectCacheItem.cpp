#include "toolconfig/ProjectCacheItem.h"

ProjectCacheItem::ProjectCacheItem(const QList<Project>& projects, const QDateTime& lastModified)
    : recentProjects(projects)
    , lastModified(lastModified)
{
}

bool ProjectCacheItem::operator==(const ProjectCacheItem& other) const
{
    return lastModified == other.lastModified && recentProjects == other.recentProjects;
}
