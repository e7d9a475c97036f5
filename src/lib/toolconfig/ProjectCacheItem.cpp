/*
 * Holds a parsed list with its file's time; equality compares the times first and the lists, order
 * included, only if these match.
 */
#include "toolconfig/ProjectCacheItem.h"

ProjectCacheItem::ProjectCacheItem(const QList<Project>& projects, const QDateTime& lastModified)
    : m_recentProjects(projects)
    , m_lastModified(lastModified)
{
}

bool ProjectCacheItem::operator==(const ProjectCacheItem& other) const
{
    return m_lastModified == other.m_lastModified && m_recentProjects == other.m_recentProjects;
}
