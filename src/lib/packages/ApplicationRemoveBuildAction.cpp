/*
 * Deletes the directory of one build. start() picks the directory, refuses while something still
 * runs from it, has RemovalTargetCheck confirm the target, and only then runs the callback and
 * deletes. An installed build is handed to BuildFiles::remove, while a detected one loses its
 * marker file and then its directory. An error in one of the earlier steps returns before the
 * callback and before any deletion.
 */
#include "packages/ApplicationRemoveBuildAction.h"

#include "foundation/ActionProgress.h"
#include "foundation/DesktopUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/TreeRemoval.h"
#include "packages/BuildFiles.h"
#include "packages/RemovalTargetCheck.h"

#include <QDebug>
#include <QDir>
#include <QFile>

ApplicationRemoveBuildAction::ApplicationRemoveBuildAction(
    const LocalFeedItem& item, const std::function<void()>& onRemoved, ActionProgress* progress)
    : m_item(item)
    , m_progress(progress)
    , m_onRemoved(onRemoved)
{
}

bool ApplicationRemoveBuildAction::canBeUninstalled(const LocalFeedItem& item) { return item.canBeUninstalled(); }

// Unlike start(), which accepts a missing directory, this reports an empty or missing path as an
// error.
Result<void> ApplicationRemoveBuildAction::removeApplicationDir(const RemoteFeedItem& item, const QString& directory)
{
    if (directory.isEmpty() || !QDir(directory).exists())
        return errorResult(
            QStringLiteral("No versions of application type ") + item.getApplicationType() + QStringLiteral(" were installed"));
    return removeDirectoryRecursive(directory);
}

void ApplicationRemoveBuildAction::removeMarkerFile()
{
    const QString marker = m_item.getFeedItemFile();
    if (!marker.isEmpty() && QFile::exists(marker))
        QFile::remove(marker);
}

Result<void> ApplicationRemoveBuildAction::start()
{
    const RemoteFeedItem& entry = m_item.getFeedItem();
    if (m_progress)
        m_progress->update(QStringLiteral("Removing ") + entry.getPresentableFullName() + QLatin1Char(' ') + m_item.getBuild(), false);
    const QString directory = m_item.isDetected() ? m_item.getApplicationDir() : m_item.getInstallDir();
    qInfo().nospace().noquote() << "Removing " << m_item << " from " << directory << ". " << m_item.toDebugString();

    if (directory.isEmpty() || !QDir(directory).exists()) {
        qWarning() << "Nothing to remove. Directory" << directory << "does not exist";
        // A directory already gone counts as removed, so repeating the action succeeds; the
        // callback does not run in that case.
        return valueResult();
    }
    // Kept so that the progress can return to its task name after the running check has shown its
    // own text.
    const QString title = m_progress ? m_progress->getTaskName() : QString();
    if (m_progress)
        m_progress->update(QStringLiteral("Checking whether ") + entry.getPresentableFullName() + QLatin1Char(' ') + m_item.getBuild()
                + QStringLiteral(" is running"),
            false);
    const Result<void> running = checkRunningApplications(directory, false);
    if (!running.ok)
        return errorResult(entry.getPresentableFullNameAndVersion() + running.error);
    if (m_progress)
        m_progress->update(title, false);
    const Result<void> safe = RemovalTargetCheck::check(m_item, directory, RemovalTargetCheck::BUILD);
    if (!safe.ok)
        return safe;

    // A build that cannot be removed stays whole, with its desktop entries.
    if (!m_item.isDetected()) {
        const Result<void> opened = TreeRemoval::openUp(directory);
        if (!opened.ok)
            return opened;
    }
    // Called without an emptiness test: an empty std::function would throw here, so the
    // constructor must be given a real one. A deletion that fails afterwards does not undo the
    // call.
    m_onRemoved();
    if (!m_item.isDetected())
        return BuildFiles::remove(directory);
    removeMarkerFile();
    return removeApplicationDir(entry, directory);
}
