/*
 * Builds the shown project list by joining the sources' lists and passing the result through a
 * fixed chain of steps, each taking the list the step before returned. An update starts from a
 * source's queued signal, a change of the project settings, a change of the dominating tools or a
 * direct call. It takes its number first, then reads sources and settings, and at the end replaces
 * the published list only if no later update has done so and the content differs. Lists are
 * guarded by read-write locks that are released before signalling or starting an update.
 */
#include "toolconfig/ProjectsManager.h"

#include "foundation/OS.h"
#include "foundation/SettingsManager.h"
#include "toolconfig/GitVcsDetection.h"
#include "toolconfig/ProjectSource.h"
#include "toolconfig/VcsInfo.h"

#include <QDebug>
#include <QHash>

#include <algorithm>

namespace {

const QString HIDDEN_MARK = QStringLiteral("hidden");
const QString FAVORITE_MARK = QStringLiteral("favorite");

// Stands in for the hide time of a project that has no hidden mark.
QDateTime epoch() { return QDateTime::fromMSecsSinceEpoch(0, Qt::UTC); }

} // namespace

ProjectsManager::ProjectsManager(
    const QList<ProjectSource*>& sources, LocalApplications* localApplications, QObject* parent, SettingsManager* settingsManager)
    : QObject(parent)
    , m_sources(sources)
    , m_settingsManager(settingsManager)
{
    Q_UNUSED(localApplications)
    qRegisterMetaType<ProjectsUpdateReason>("ProjectsUpdateReason");
    for (ProjectSource* source : m_sources) {
        // Sources signal from worker threads; the queued connection makes the update run in this
        // object's thread.
        connect(
            source, &ProjectSource::projectsDetected, this, [this](ProjectsUpdateReason reason) { updateProjects(reason); },
            Qt::QueuedConnection);
    }
}

QList<Project> ProjectsManager::getProjects() const
{
    QReadLocker locker(&m_projectsLock);
    return m_projects ? *m_projects : QList<Project>();
}

std::optional<Project> ProjectsManager::getProjectByVcsInfo(const VcsInfo& vcs) const
{
    // Walks a copy of the list, so the lock is not held during the comparisons and a new
    // publication cannot disturb the loop.
    for (const Project& project : getProjects()) {
        for (const VcsInfo& info : project.getVcsInfo()) {
            if (info.isSimilar(vcs))
                return project;
        }
    }
    return std::nullopt;
}

void ProjectsManager::forcedUpdatePrjects()
{
    for (ProjectSource* source : m_sources)
        source->forcedSearch();
}

void ProjectsManager::onSettingsChange(const SelfSettings& oldSettings, const SelfSettings& newSettings)
{
    if (oldSettings.getProjects() != newSettings.getProjects())
        updateProjects(SETTINGS_CHANGED);
}

SelfSettings ProjectsManager::settings() const { return m_settingsManager ? m_settingsManager->getSettings() : SelfSettings(); }

QList<LocalFeedItem> ProjectsManager::dominatingItems() const
{
    QReadLocker locker(&m_dominatingLock);
    return m_dominatingItems ? *m_dominatingItems : QList<LocalFeedItem>();
}

void ProjectsManager::setLocalDominatingItems(const QList<LocalFeedItem>& items)
{
    QList<LocalFeedItem> dominating;
    for (const LocalFeedItem& item : items) {
        // Only tools that name others they dominate matter to addDominates; a change among the
        // rest starts no update.
        if (!item.getFeedItem().getDominates().isEmpty())
            dominating.append(item);
    }
    // Null and empty are the same list, so a first model without such
    // tools changes nothing.
    if (dominatingItems() == dominating)
        return;
    {
        QWriteLocker locker(&m_dominatingLock);
        m_dominatingItems.reset(new QList<LocalFeedItem>(dominating));
    }
    // Must stay outside the block above: the update reads the dominating items again through a
    // read lock on the same lock, which would deadlock under the write lock.
    updateProjects(LOCAL_ENTRIES_CHANGED);
}

void ProjectsManager::updateProjects(ProjectsUpdateReason reason)
{
    // Taken before any input is read, so a higher number means inputs read from a later start on.
    const quint64 generation = ++m_nextGeneration;
    qDebug() << "Update projects:" << ProjectSource::reasonString(reason);
    QList<Project> projects;
    for (ProjectSource* source : m_sources)
        projects.append(source->getProjects());
    // One snapshot of the hide times serves both updateHidden and removeHidden, so the two decide
    // alike about a project.
    const QMap<QString, QDateTime> hidden = settings().getHiddenProjects();
    const QSet<QString> favorites = settings().getSpecialProjects(FAVORITE_MARK);
    filterProjects(projects, favorites, hidden, generation);
}

void ProjectsManager::filterProjects(
    const QList<Project>& found, const QSet<QString>& favorites, const QMap<QString, QDateTime>& hidden, quint64 generation)
{
    QList<Project> projects = mergeProjects(found);
    updateHidden(projects, hidden);
    projects = removeHidden(projects, hidden);
    projects = setupFavorites(projects, favorites);
    projects = setDefaultOpenItems(projects);
    projects = addDominates(dominatingItems(), projects);
    projects = detectVcs(projects);
    qDebug() << projects.size() << "recent projects detected";

    {
        QWriteLocker locker(&m_projectsLock);
        // If update 5 publishes before update 4 is done, 4 < 5 and the older result is dropped
        // here.
        if (generation < m_publishedGeneration) {
            qDebug() << "Dropping the result of an older projects update";
            return;
        }
        // Set before the comparison, so that an update which changes nothing still bars the older
        // ones.
        m_publishedGeneration = generation;
        const QList<Project> published = m_projects ? *m_projects : QList<Project>();
        if (published == projects)
            return;
        m_projects.reset(new QList<Project>(projects));
    }
    // Emitted after the lock is released, because a directly connected receiver that calls
    // getProjects needs the read lock.
    emit projectsUpdated();
}

// Groups the reports by full path, with case ignored on Windows, and makes one project of each
// group. The result is ordered by that path key, not by time.
QList<Project> ProjectsManager::mergeProjects(const QList<Project>& projects)
{
    // QMap visits its keys in ascending order; values() of one key come
    // newest-inserted first, which is the reverse input order.
    QMultiMap<QString, Project> groups;
    for (const Project& project : projects) {
        const QString key = OS::isWindows ? project.getFullPath().toLower() : project.getFullPath();
        groups.insert(key, project);
    }
    QList<Project> merged;
    for (const QString& key : groups.uniqueKeys()) {
        QList<Project> group = groups.values(key);
        // A project reported once passes through untouched: its items are not sorted and no
        // default tool is chosen here.
        if (group.size() == 1) {
            merged.append(group.first());
            continue;
        }
        // Newest first, so the merged entry keeps the name, icon, path spelling and time of the
        // latest report; merge adds only open items from the others.
        std::sort(group.begin(), group.end(), Project::compareByTime);
        Project result = group.first();
        for (int i = 1; i < group.size(); ++i)
            result.merge(group.at(i));
        // Has to run before sortOpenItems, while the items still follow the age of their reports.
        // If the report from 10:00 lists only a tool that is not installed and the one from 09:00
        // an installed tool, the latter becomes the default. With none installed, the newest
        // report's key stays.
        for (const OpenItem& item : result.openItems()) {
            if (item.isInstalled()) {
                result.setDefaultOpenItemKey({ { QStringLiteral("application_id"), item.getApplicationType() },
                    { QStringLiteral("channel_id"), item.getChannelId() } });
                break;
            }
        }
        result.sortOpenItems();
        merged.append(result);
    }
    return merged;
}

void ProjectsManager::updateHidden(const QList<Project>& projects, const QMap<QString, QDateTime>& hidden)
{
    if (!m_settingsManager)
        return;
    // Clears the stored hidden mark of projects used again after they were hidden. Without a
    // settings manager there is nothing to store.
    m_settingsManager->updateSettings([projects, hidden](SelfSettings& settings) {
        for (const Project& project : projects) {
            const auto mark = hidden.constFind(project.getFullPath());
            // Hidden at 100 and modified at 150, the project loses its mark; modified at 100 or
            // earlier, it keeps it.
            if (mark != hidden.constEnd() && mark.value() < project.getLastModified())
                settings.setSpecialProject(project.getFullPath(), HIDDEN_MARK, false);
        }
    });
}

QList<Project> ProjectsManager::removeHidden(const QList<Project>& projects, const QMap<QString, QDateTime>& hidden)
{
    QList<Project> shown;
    for (const Project& project : projects) {
        // The same strict comparison as in updateHidden, so a project whose mark was just cleared
        // is shown in this same update. Unmarked projects compare with the epoch, and one dated
        // exactly at the epoch is left out.
        if (hidden.value(project.getFullPath(), epoch()) < project.getLastModified())
            shown.append(project);
    }
    return shown;
}

QList<Project> ProjectsManager::setupFavorites(const QList<Project>& projects, const QSet<QString>& favorites)
{
    QList<Project> result = projects;
    // Sets the flag both ways, so a project no longer marked loses it. The path is looked up as
    // the newest report spells it.
    for (Project& project : result)
        project.setFavorite(favorites.contains(project.getFullPath()));
    return result;
}

QList<Project> ProjectsManager::setDefaultOpenItems(const QList<Project>& projects) const
{
    const SelfSettings current = settings();
    QList<Project> result = projects;
    for (Project& project : result) {
        const QJsonObject key = current.getDefaultOpenItem(project.getFullPath());
        // The user's choice replaces the default that mergeProjects picked; without one, that
        // default stays.
        if (!key.isEmpty())
            project.setDefaultOpenItemKey(key);
    }
    return result;
}

QList<Project> ProjectsManager::addDominates(const QList<LocalFeedItem>& localItems, const QList<Project>& projects)
{
    QHash<QString, QList<LocalFeedItem>> cache;
    QList<Project> result = projects;
    for (Project& project : result) {
        // With no open item there is no tool type to look up, so nothing is offered.
        if (project.openItems().isEmpty())
            continue;
        // Only the first item's type counts, so the item order left by the earlier steps decides
        // which dominating tools are added.
        const QString type = project.openItems().first().getApplicationType();
        // One search per type serves the whole list. An empty result is cached as well, since the
        // test is for the key.
        if (!cache.contains(type))
            cache.insert(type, findDominatingActivationItems(localItems, type));
        for (const LocalFeedItem& item : cache.value(type))
            project.appendOpenItem(OpenItem(item.getFeedItem(), QString()));
    }
    return result;
}

QList<Project> ProjectsManager::detectVcs(const QList<Project>& projects)
{
    QList<Project> result = projects;
    // Comes after removeHidden, so hidden projects are not examined for a repository.
    for (Project& project : result)
        addExistingGitVcs(project);
    return result;
}
