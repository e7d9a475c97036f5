/*
 * Keeps the published list behind a shared pointer that is swapped whole, and signals after the
 * swap. Numbered searches call startSearch first and hand that number to publishSearch, which
 * drops a result once a later search has published. publish and publishIfChanged store directly,
 * without a number.
 */
#include "toolconfig/ProjectSource.h"

#include <QDebug>

ProjectSource::ProjectSource(QObject* parent)
    : QObject(parent)
{
}

QList<Project> ProjectSource::getProjects() const
{
    QReadLocker locker(&m_lock);
    return m_projects ? *m_projects : QList<Project>();
}

QString ProjectSource::reasonString(const ProjectsUpdateReason& reason)
{
    switch (reason) {
    case LOCAL_ENTRIES_CHANGED:
        return QStringLiteral("local entries changed");
    case REMOTE_ENTRIES_CHANGED:
        return QStringLiteral("remote entries changed");
    case LOCAL_AND_REMOTE_ENTRIES_CHANGED:
        return QStringLiteral("local and remote entries changed");
    case API_CALL:
        return QStringLiteral("api call");
    case FILE_CHANGED:
        return QStringLiteral("file changed");
    case SETTINGS_CHANGED:
        return QStringLiteral("settings changed");
    }
    return QStringLiteral("no reason");
}

bool ProjectSource::publishIfChanged(const QList<Project>& result, ProjectsUpdateReason reason)
{
    if (!store(result, true))
        return false;
    emit projectsDetected(reason);
    return true;
}

void ProjectSource::publish(const QList<Project>& projects, ProjectsUpdateReason reason)
{
    store(projects, false);
    emit projectsDetected(reason);
}

bool ProjectSource::store(const QList<Project>& projects, bool compare)
{
    // QList's == compares the size, then the pairs in order.
    if (compare && getProjects() == projects) {
        qDebug() << "no changes in projects";
        return false;
    }
    // The new list is built before the write lock is taken, so readers wait only for the pointer
    // swap.
    const QSharedPointer<const QList<Project>> published(new QList<Project>(projects));
    QWriteLocker locker(&m_lock);
    m_projects = published;
    return true;
}

// The first number is 1, above the initial published number 0.
quint64 ProjectSource::startSearch() { return ++m_nextSearch; }

void ProjectSource::publishSearch(const QList<Project>& result, ProjectsUpdateReason reason, quint64 search, bool compare)
{
    {
        // Check and store share this mutex; otherwise an older search could pass the check and
        // then overwrite a newer list.
        QMutexLocker locker(&m_publishMutex);
        if (search < m_publishedSearch) {
            qDebug() << "Dropping the result of an older projects search," << reasonString(reason);
            return;
        }
        // Recorded even if the list turns out unchanged: when search 2 finds nothing new, a late
        // search 1 is still dropped, as 1 < 2.
        m_publishedSearch = search;
        if (!store(result, compare))
            return;
    }
    // Announced outside the lock, which a receiver may need; receivers read
    // the list itself, the newest one.
    emit projectsDetected(reason);
}
