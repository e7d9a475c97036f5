#pragma once

#include "feeds/RemoteFeedItem.h"
#include "model/ApplicationManagerModelLocalEntry.h"
#include "model/ApplicationManagerModelRemoteEntry.h"
#include "toolconfig/Project.h"
#include "toolconfig/ProjectSource.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <optional>

class OstrandConfiguration;
class ProjectCache;
class QFileSystemWatcher;

// The recent projects of the IDEs, read from their recent-projects files.
// It keeps the installed and offered tools of the last UI model and searches
// again, on a worker thread of its own, when they change or when asked;
// each project carries the tool that can open it. A file already read comes
// from the shared cache until it changes.
class OstrandProjectSource : public ProjectSource {
    Q_OBJECT
public:
    OstrandProjectSource(ProjectCache* cache, QObject* parent);

    // Searches again whenever a file that a search read changes. Called at
    // most once, on the main thread.
    void watchRecentProjectsFileForChanges();

    void setModel(const ApplicationManagerModel& model) override;
    void forcedSearch() override;

    // Starts one search on a new worker thread and returns. An empty path
    // searches every file, any other only the file with exactly that path.
    void findProjects(ProjectsUpdateReason reason, const QString& path);
    // The search itself.
    QList<Project> findProjects(const QString& path);

    // The projects one recent-projects file lists, in its order; entries
    // that no longer exist, empty folders and entries without a time are
    // left out. A lone project is kept only when the configuration shows it.
    static QList<Project> detectProjectsFrom(const OstrandConfiguration& configuration, const QString& file);

private:
    template <typename ItemT>
    QList<Project> findProjects(const QString& path, const QList<ItemT>& items, const QHash<RemoteFeedItem, QString>& dataLocations,
        const QMap<QString, QString>& customNames, QStringList& readFiles);

    std::optional<QFileSystemWatcher*> m_watcher;
    ProjectCache* const m_cache;
    mutable QReadWriteLock m_localLock;
    QSharedPointer<const QList<ApplicationManagerModelLocalEntry>> m_localEntries;
    mutable QReadWriteLock m_remoteLock;
    QSharedPointer<const QList<ApplicationManagerModelRemoteEntry>> m_remoteEntries;
};
