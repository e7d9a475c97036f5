/*
 * Finds recently used solutions in the current user's registry and publishes them as projects. A
 * changed set of DOT_NET_IDE_TYPE items or a forced search starts a worker thread, which matches
 * the registry's versions with the detected installations and reads the list of each match. Each
 * existing solution becomes a project that its Visual Studio and the stored items can open. Those
 * items are shared between setModel and the workers, so m_lock guards them.
 */
#include "model/VisualStudioProjectSource.h"

#include "foundation/FileUtils.h"
#include "foundation/OS.h"
#include "foundation/Version.h"
#include "foundation/Win32Integration.h"
#include "foundation/WorkerThread.h"
#include "inventory/LocalFeedItemsProvider.h"
#include "inventory/VisualStudio.h"
#include "model/ApplicationManagerModel.h"
#include "toolconfig/OpenItem.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace {

const QString VISUAL_STUDIO_KEY = QStringLiteral("SOFTWARE\\Microsoft\\VisualStudio");
// The list of the versions from 14.0 on, and the one of earlier versions.
const QString RECENT_ITEMS_KEY = QStringLiteral("\\MRUItems\\{a9c4a31f-f9cb-47a9-abc0-49ce82d0b3ac}\\Items");
const QString OLD_RECENT_ITEMS_KEY = QStringLiteral("\\ProjectMRUList");
const QString FIRST_NEW_LIST_VERSION = QStringLiteral("14.0");

// Replaces each %NAME% by the variable's value; names the environment lacks
// stay as they are.
QString expandEnvironmentVariables(const QString& text)
{
    static const QRegularExpression variable(QStringLiteral("%([^%]+)%"));
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString expanded = text;
    int position = 0;
    QRegularExpressionMatch match = variable.match(expanded, position);
    while (match.hasMatch()) {
        const QString reference = QLatin1Char('%') + match.captured(1) + QLatin1Char('%');
        const QString value = environment.value(match.captured(1), reference);
        expanded.replace(reference, value);
        // The search goes on behind the inserted value, so a name the environment lacks is passed
        // over and the loop ends. With SRC set to D:\src, "%SRC%\a.sln" becomes "D:\src\a.sln" and
        // the search resumes at 6.
        position = match.capturedStart() + value.size();
        match = variable.match(expanded, position);
    }
    return expanded;
}

// The latest modification time of the solution and the files Visual Studio
// keeps beside it, as the solution's last use.
QDateTime guessLastAccess(const QFileInfo& solution)
{
    QDateTime guess = solution.lastModified();
    // canonicalPath() is empty for a missing file, so the solution must exist, which findSolutions
    // checks first. For shop.sln the companions are shop.sdf, shop.suo and shop.v12.suo in the
    // same folder.
    const QString stem = solution.canonicalPath() + QLatin1Char('/') + solution.completeBaseName();
    for (const char* extension : { ".sdf", ".suo", ".v12.suo" }) {
        const QFileInfo companion(stem + QLatin1String(extension));
        if (companion.exists() && guess < companion.lastModified())
            guess = companion.lastModified();
    }
    return guess;
}

} // namespace

const QString VisualStudioProjectSource::DOT_NET_IDE_TYPE = QStringLiteral("Tarnwick");

VisualStudioProjectSource::VisualStudioProjectSource(const LocalFeedItemsProvider* applications, QObject* parent)
    : ProjectSource(parent)
    , m_applications(applications)
{
}

void VisualStudioProjectSource::setModel(const ApplicationManagerModel& model)
{
    QList<LocalFeedItem> items;
    for (const ApplicationManagerModelLocalEntry& entry : model.getLocalEntries()) {
        const LocalFeedItem item = entry.getLocalItem();
        if (item.getApplicationType() == DOT_NET_IDE_TYPE)
            items << item;
    }
    {
        QWriteLocker locker(&m_lock);
        // Before the first change there is no list, which counts as an empty one, so a first model
        // without such items starts no search. Comparing and replacing happen under one write
        // lock, so no other call can slip in between.
        if ((m_dotNetIdeItems ? *m_dotNetIdeItems : QList<LocalFeedItem>()) == items)
            return;
        m_dotNetIdeItems.reset(new QList<LocalFeedItem>(items));
    }
    // Called after the block has released the lock, so the worker can read the items without
    // waiting for this call.
    findProjects(LOCAL_ENTRIES_CHANGED);
}

void VisualStudioProjectSource::forcedSearch() { findProjects(API_CALL); }

void VisualStudioProjectSource::findProjects(ProjectsUpdateReason reason)
{
    // Taken on the calling thread, before the worker exists, so it follows the order of the
    // requests and not the order in which the threads get to run.
    const quint64 search = startSearch();
    // The worker uses this object, which must therefore live until the search has ended.
    WorkerThread::runInThread([this, reason, search] {
        const qint64 started = QDateTime::currentMSecsSinceEpoch();
        publishSearch(findProjects(), reason, search, true);
        qDebug() << "Visual Studio projects search took" << QDateTime::currentMSecsSinceEpoch() - started << "ms" << reasonString(reason);
    });
}

QList<LocalFeedItem> VisualStudioProjectSource::dotNetIdeItems() const
{
    // Returns a copy, so callers can walk the items without holding the lock.
    QReadLocker locker(&m_lock);
    return m_dotNetIdeItems ? *m_dotNetIdeItems : QList<LocalFeedItem>();
}

QList<Project> VisualStudioProjectSource::findProjects() const
{
    // On other platforms the search still runs and publishes an empty list.
    if (!OS::isWindows)
        return {};
    const QList<LocalFeedItem> detected = m_applications->getLocalDetectedFeed();
    QList<Project> result;
    for (const QString& version : Win32Integration::listRegKeys(Win32Integration::RegistryHive::CurrentUser, VISUAL_STUDIO_KEY)) {
        // A version's list can outlast its installation. Without a detected item there would be no
        // Visual Studio to open the projects with, so the version is skipped.
        const std::optional<LocalFeedItem> vsItem = findVsFeedItem(detected, VisualStudio::applicationTypeForVersion(version));
        if (!vsItem.has_value()) {
            qDebug() << "detectVisualStudioRecentProjects: recent projects list for Visual Studio" << version
                     << "is ignored since Visual Studio" << version << "is not installed";
            continue;
        }
        // Compared as versions because as text "9.0" would sort after "14.0". 14.0 itself already
        // uses the new list and the "|" separator, while 12.0 uses the old list and "||".
        const bool newList = Version(FIRST_NEW_LIST_VERSION) <= Version(version);
        const QString listKey = VISUAL_STUDIO_KEY + QLatin1Char('\\') + version + (newList ? RECENT_ITEMS_KEY : OLD_RECENT_ITEMS_KEY);
        result << findSolutions(listKey, newList ? QStringLiteral("|") : QStringLiteral("||"), *vsItem);
    }
    return result;
}

QList<Project> VisualStudioProjectSource::findSolutions(const QString& listKey, const QString& separator, const LocalFeedItem& vsItem) const
{
    QList<Project> result;
    for (const QString& name : Win32Integration::listRegValues(Win32Integration::RegistryHive::CurrentUser, listKey)) {
        const QString value = Win32Integration::readRegValue(Win32Integration::RegistryHive::CurrentUser, listKey, name);
        // The path is the part before the first separator: "C:\w\shop.sln|x" gives
        // "C:\w\shop.sln". A value without a separator, or one that starts with it, is taken whole
        // and must pass the suffix test as it stands.
        const int end = value.indexOf(separator);
        const QString listed = end > 0 ? value.left(end) : value;
        if (!listed.endsWith(QLatin1String(".sln"), Qt::CaseInsensitive)) {
            qDebug() << "detectVisualStudioRecentProjects: file name in registry value" << name << "key" << listKey
                     << "doesn't end with '.sln', skipping";
            continue;
        }
        const QString path = listed.contains(QLatin1Char('%')) ? expandEnvironmentVariables(listed) : listed;
        if (path != listed)
            qDebug() << "detectVisualStudioRecentProjects: expanded file name" << listed << "to" << path;
        const QFileInfo solution(path);
        // Tested before existence, because a relative path would be looked up from the process's
        // working directory and could match an unrelated file.
        if (solution.isRelative()) {
            qDebug() << "detectVisualStudioRecentProjects: file path" << path << "in registry value" << name << "key" << listKey
                     << "isn't absolute, skipping";
            continue;
        }
        if (!solution.exists()) {
            qDebug() << "detectVisualStudioRecentProjects: file" << path << "in registry value" << name << "key" << listKey
                     << "doesn't exist, skipping";
            continue;
        }
        const QDateTime lastAccess = guessLastAccess(solution);
        qDebug() << "detectVisualStudioRecentProjects: adding recent project file" << solution.filePath() << "last access guessed time"
                 << lastAccess.toString(Qt::ISODate);
        Project project(
            solution.completeBaseName(), solution.filePath(), OS::toNativeSeparators(solution.filePath()), QString(), lastAccess);
        // Visual Studio goes in first, so it stands ahead of the other tools in the project's open
        // items.
        project.appendOpenItem(OpenItem(vsItem, QString()));
        // Copied once per project, so that a change during the search reaches
        // the projects built after it.
        for (const LocalFeedItem& item : dotNetIdeItems())
            project.appendOpenItem(OpenItem(item, QString()));
        result << project;
    }
    return result;
}
