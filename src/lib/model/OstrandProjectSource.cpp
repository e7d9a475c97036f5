/*
 * Searches the recent-projects files of installed and offered tools and publishes the projects
 * found, each with the tool that can open it. A search starts when setModel receives entries that
 * differ from the stored ones, when one is forced, or when a watched file changes. It runs on a
 * worker thread, works on copies of the entry lists taken under their locks, and reads a file anew
 * only when the cache has no list as recent as the file. The files it used then go to the watcher,
 * if there is one, so that a later change to them starts the next search.
 */
#include "model/OstrandProjectSource.h"

#include "feeds/OstrandConfiguration.h"
#include "foundation/Constants.h"
#include "foundation/WorkerThread.h"
#include "inventory/LocalFeedItem.h"
#include "model/ApplicationManagerModel.h"
#include "toolconfig/OpenItem.h"
#include "toolconfig/ProjectCache.h"
#include "toolconfig/RecentProjectsFiles.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QThread>

namespace {

// One search pass serves installed and offered tools alike.
const RemoteFeedItem& feedEntry(const LocalFeedItem& item) { return item.getFeedItem(); }

const RemoteFeedItem& feedEntry(const RemoteFeedItem& item) { return item; }

QString installDir(const LocalFeedItem& item) { return item.getInstallDir(); }

// An offered tool has no install directory, so the lookup of its custom name finds nothing.
QString installDir(const RemoteFeedItem&) { return QString(); }

// Lists compare equal when both are null, empty, or equal pair by pair.
template <typename T> bool sameEntries(const QSharedPointer<const QList<T>>& stored, const QList<T>& entries)
{
    // A list never stored counts as empty, so a first model without entries starts no search.
    return (stored ? *stored : QList<T>()) == entries;
}

} // namespace

OstrandProjectSource::OstrandProjectSource(ProjectCache* cache, QObject* parent)
    : ProjectSource(parent)
    , m_cache(cache)
{
}

// Until this is called there is no watcher and searches register no files. The watcher starts
// without paths; each search adds the ones it used.
void OstrandProjectSource::watchRecentProjectsFileForChanges()
{
    auto* watcher = new QFileSystemWatcher(this);
    m_watcher = watcher;
    connect(
        watcher, &QFileSystemWatcher::fileChanged, this, [this](const QString& path) { findProjects(FILE_CHANGED, path); },
        Qt::DirectConnection);
}

void OstrandProjectSource::setModel(const ApplicationManagerModel& model)
{
    const QList<ApplicationManagerModelLocalEntry> localEntries = model.getLocalEntries();
    const QList<ApplicationManagerModelRemoteEntry> remoteEntries = model.getRemoteEntries();
    bool localChanged = false;
    bool remoteChanged = false;
    {
        // Comparing needs only the read lock; the write lock, which holds up running searches, is
        // taken just for a list that really changed.
        QReadLocker locker(&m_localLock);
        localChanged = !sameEntries(m_localEntries, localEntries);
    }
    if (localChanged) {
        QWriteLocker locker(&m_localLock);
        m_localEntries.reset(new QList<ApplicationManagerModelLocalEntry>(localEntries));
    }
    {
        QReadLocker locker(&m_remoteLock);
        remoteChanged = !sameEntries(m_remoteEntries, remoteEntries);
    }
    if (remoteChanged) {
        QWriteLocker locker(&m_remoteLock);
        m_remoteEntries.reset(new QList<ApplicationManagerModelRemoteEntry>(remoteEntries));
    }
    // Both lists are stored by now, so a model that changes both starts one search instead of two,
    // and an equal model starts none.
    if (localChanged && remoteChanged)
        findProjects(LOCAL_AND_REMOTE_ENTRIES_CHANGED, QString());
    else if (remoteChanged)
        findProjects(REMOTE_ENTRIES_CHANGED, QString());
    else if (localChanged)
        findProjects(LOCAL_ENTRIES_CHANGED, QString());
}

void OstrandProjectSource::forcedSearch() { findProjects(API_CALL, QString()); }

void OstrandProjectSource::findProjects(ProjectsUpdateReason reason, const QString& path)
{
    // Taken on the calling thread before the worker starts, so it marks when the search was asked
    // for, not when its worker gets to run or finishes.
    const quint64 search = startSearch();
    // A changed file is searched again with all the others: the cache
    // re-reads only that file, and its projects replace the old ones in
    // place instead of being added a second time.
    const QString searchPath = reason == FILE_CHANGED ? QString() : path;
    WorkerThread::runInThread([this, reason, path, searchPath, search] {
        const qint64 started = QDateTime::currentMSecsSinceEpoch();
        const QList<Project> result = findProjects(searchPath);
        publishSearch(result, reason, search, reason != FILE_CHANGED);
        qDebug() << "Ostrand projects search took" << QDateTime::currentMSecsSinceEpoch() - started << "ms" << reasonString(reason) << path;
    });
}

QList<Project> OstrandProjectSource::findProjects(const QString& path)
{
    QList<ApplicationManagerModelLocalEntry> localEntries;
    {
        // The lock covers only the copy; the slow file work below runs without it and does not
        // block setModel.
        QReadLocker locker(&m_localLock);
        if (m_localEntries)
            localEntries = *m_localEntries;
    }
    QList<LocalFeedItem> localItems;
    QMap<QString, QString> customNames;
    QHash<RemoteFeedItem, QString> dataLocations;
    QSet<QString> localTypes;
    for (const ApplicationManagerModelLocalEntry& entry : localEntries) {
        const LocalFeedItem item = entry.getLocalItem();
        localItems.append(item);
        localTypes.insert(item.getApplicationType());
        if (!entry.getCustomName().isEmpty())
            customNames.insert(item.getInstallDir(), entry.getCustomName());
        // A missing key at either level yields an empty object or string, so such a tool simply
        // gets no extra location.
        const QString location = entry.getSettingsModel().value(settings_ostrand_platform).toObject().value(model_data_location).toString();
        if (!location.isEmpty())
            dataLocations.insert(entry.getRootItem(), location);
    }

    QList<ApplicationManagerModelRemoteEntry> remoteEntries;
    {
        QReadLocker locker(&m_remoteLock);
        if (m_remoteEntries)
            remoteEntries = *m_remoteEntries;
    }
    QList<RemoteFeedItem> remoteItems;
    // Starting from the installed types leaves out offers of tools already installed, and of
    // several offers of one type the first wins: with A installed and A, B, B offered, only the
    // first B is searched.
    QSet<QString> takenTypes = localTypes;
    for (const ApplicationManagerModelRemoteEntry& entry : remoteEntries) {
        const RemoteFeedItem root = entry.getRootItem();
        if (takenTypes.contains(root.getApplicationType()))
            continue;
        takenTypes.insert(root.getApplicationType());
        remoteItems.append(root);
    }

    qDebug() << QThread::currentThreadId() << "Detecting recent projects";
    QStringList readFiles;
    // Installed tools come first in the result. Both calls append to the same readFiles, so the
    // watcher gets the files of both.
    QList<Project> result = findProjects(path, localItems, dataLocations, customNames, readFiles);
    result.append(findProjects(path, remoteItems, dataLocations, QMap<QString, QString>(), readFiles));

    // Paths are handed over after each search, not just once: QFileSystemWatcher drops a file that
    // was removed or replaced, and this adds it back. A path still watched is not added twice.
    if (m_watcher.has_value() && !readFiles.isEmpty()) {
        QFileSystemWatcher* watcher = *m_watcher;
        // The watcher belongs to the main thread; the paths travel there.
        QMetaObject::invokeMethod(
            watcher, [watcher, readFiles] { watcher->addPaths(readFiles); }, Qt::QueuedConnection);
    }
    return result;
}

template <typename ItemT>
QList<Project> OstrandProjectSource::findProjects(const QString& path, const QList<ItemT>& items,
    const QHash<RemoteFeedItem, QString>& dataLocations, const QMap<QString, QString>& customNames, QStringList& readFiles)
{
    QList<Project> result;
    for (const ItemT& item : items) {
        const RemoteFeedItem& entry = feedEntry(item);
        const std::optional<OstrandPlatformData> data = entry.getOstrandPlatformData();
        if (!data.has_value())
            continue;
        for (const OstrandConfiguration& configuration : data->getConfigurations()) {
            QStringList candidates = getConfigPaths(configuration);
            const auto location = dataLocations.constFind(entry);
            // The location set for this tool adds one more candidate; the configuration's usual
            // paths are still searched.
            if (location != dataLocations.constEnd())
                candidates.append(getConfigUserLocationPath(configuration, location.value()));
            const QString customName = customNames.value(installDir(item));
            for (const QString& candidate : candidates) {
                const QFileInfo file(candidate);
                // An empty path lets every existing candidate through; any other limits the search
                // to that one file.
                if (!file.exists() || (!path.isEmpty() && path != candidate))
                    continue;
                // Read before the file is parsed: if it is written to meanwhile, the cache keeps
                // the older time and the next search reads it again.
                const QDateTime modified = file.lastModified();
                // An equal time counts as current: a list cached for 10:00:00 serves a file
                // modified at 10:00:00, while one modified at 10:00:05 is parsed again.
                if (!m_cache->cached(candidate) || m_cache->lastModified(candidate) < modified) {
                    const QList<Project> detected = detectProjectsFrom(configuration, candidate);
                    qDebug() << QThread::currentThreadId() << candidate << "recent projects detected:" << detected.size();
                    m_cache->update(candidate, ProjectCacheItem(detected, modified));
                }
                QList<Project> projects = m_cache->getProjects(candidate);
                // The open item is added after the cache lookup because it depends on the tool and
                // its custom name, while several tools may share one file.
                for (Project& project : projects)
                    project.appendOpenItem(OpenItem(item, customName));
                qDebug() << QThread::currentThreadId() << "result appended by" << projects.size() << "from" << candidate;
                result.append(projects);
                readFiles.append(candidate);
            }
        }
    }
    return result;
}
