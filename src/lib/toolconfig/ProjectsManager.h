#pragma once

#include "foundation/SelfSettings.h"
#include "inventory/LocalFeedItem.h"
#include "toolconfig/Project.h"
#include "toolconfig/ProjectsUpdateReason.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QReadWriteLock>
#include <QSet>
#include <QSharedPointer>

#include <atomic>
#include <optional>

class LocalApplications;
class ProjectSource;
class SettingsManager;
class VcsInfo;

// The one list of recent projects the page shows: the sources' reports of a
// project merged into one entry, the user's marks applied (hidden,
// favourite, default tool), installed tools that dominate a project's tool
// offered, and each project's git remote attached. The list is published as
// a whole; projectsUpdated follows every change.
//
// Updates run on the main thread and on model-building workers, possibly at
// once. Each takes a number before it reads its inputs; a result is
// published only when no update that started later has published already,
// so an older result never replaces a newer one.
//
// The page-facing operations are virtual so that their callers can be tested
// against recording doubles.
class ProjectsManager : public QObject {
    Q_OBJECT
public:
    // `localApplications` is not used.
    ProjectsManager(
        const QList<ProjectSource*>& sources, LocalApplications* localApplications, QObject* parent, SettingsManager* settingsManager);

    // A copy of the merged list; empty before the first publication.
    virtual QList<Project> getProjects() const;
    // The first published project with a remote similar to vcs.
    virtual std::optional<Project> getProjectByVcsInfo(const VcsInfo& vcs) const;
    // Asks every source to search again; the sources report back later.
    virtual void forcedUpdatePrjects();
    void onSettingsChange(const SelfSettings& oldSettings, const SelfSettings& newSettings);
    // The installed tools of a new UI model; those that dominate other tools
    // are kept, and a change of them updates the list.
    void setLocalDominatingItems(const QList<LocalFeedItem>& items);

    void updateProjects(ProjectsUpdateReason reason);

    // The steps of an update, in the order it runs them.
    static QList<Project> mergeProjects(const QList<Project>& projects);
    void updateHidden(const QList<Project>& projects, const QMap<QString, QDateTime>& hidden);
    static QList<Project> removeHidden(const QList<Project>& projects, const QMap<QString, QDateTime>& hidden);
    static QList<Project> setupFavorites(const QList<Project>& projects, const QSet<QString>& favorites);
    QList<Project> setDefaultOpenItems(const QList<Project>& projects) const;
    static QList<Project> addDominates(const QList<LocalFeedItem>& localItems, const QList<Project>& projects);
    static QList<Project> detectVcs(const QList<Project>& projects);

signals:
    void projectsUpdated();

private:
    void filterProjects(
        const QList<Project>& projects, const QSet<QString>& favorites, const QMap<QString, QDateTime>& hidden, quint64 generation);
    QList<LocalFeedItem> dominatingItems() const;
    // A fresh copy; the defaults without a settings manager.
    SelfSettings settings() const;

    const QList<ProjectSource*> m_sources;
    mutable QReadWriteLock m_dominatingLock;
    QSharedPointer<const QList<LocalFeedItem>> m_dominatingItems;
    mutable QReadWriteLock m_projectsLock;
    QSharedPointer<const QList<Project>> m_projects;
    // Guarded by m_projectsLock: the number of the update the snapshot is from.
    quint64 m_publishedGeneration = 0;
    std::atomic<quint64> m_nextGeneration { 0 };
    SettingsManager* const m_settingsManager;
};
