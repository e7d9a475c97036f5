#pragma once

#include "toolconfig/Project.h"
#include "toolconfig/ProjectsUpdateReason.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QSharedPointer>

#include <atomic>

class ApplicationManagerModel;

// Finds the recent projects of one family of tools and publishes the last
// list it found. Searches run on worker threads of their own, so receivers
// of projectsDetected connect queued.
//
// Searches may overlap. Each takes a number when it starts, and its result
// is published only when no later search has published already, so an
// older list never replaces a newer one.
class ProjectSource : public QObject {
    Q_OBJECT
public:
    explicit ProjectSource(QObject* parent);

    // A copy of the published list; empty before the first publication.
    QList<Project> getProjects() const;

    // The log text of a search's cause; "no reason" for unknown values.
    static QString reasonString(const ProjectsUpdateReason& reason);

public slots:
    // The newest UI model; the source decides whether to search again.
    virtual void setModel(const ApplicationManagerModel& model) = 0;
    // Searches now, on request of the page.
    virtual void forcedSearch() = 0;

signals:
    void projectsDetected(ProjectsUpdateReason reason);

protected:
    // Publishes the result of a search and announces it, unless it equals the
    // published list element by element (then only logs that). A different
    // order counts as a change. Returns whether it published.
    bool publishIfChanged(const QList<Project>& result, ProjectsUpdateReason reason);
    // Publishes and announces the list without comparing.
    void publish(const QList<Project>& projects, ProjectsUpdateReason reason);

    // The number of a search that starts now; later searches get larger ones.
    quint64 startSearch();
    // Publishes the result of the numbered search (with or without comparing
    // it to the published list) unless a later search has published already;
    // then only logs that it dropped it.
    void publishSearch(const QList<Project>& result, ProjectsUpdateReason reason, quint64 search, bool compare);

private:
    // Replaces the published list; with compare, only when it differs.
    // Returns whether it replaced it.
    bool store(const QList<Project>& projects, bool compare);

    mutable QReadWriteLock m_lock;
    QSharedPointer<const QList<Project>> m_projects;
    std::atomic<quint64> m_nextSearch { 0 };
    // Guards the check and the publication of a search's result.
    QMutex m_publishMutex;
    quint64 m_publishedSearch = 0;
};
