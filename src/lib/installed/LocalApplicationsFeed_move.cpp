#include "installed/LocalApplicationsFeed.h"

#include "foundation/FileUtils.h"
#include "foundation/FolderTrust.h"
#include "foundation/NotificationsProxy.h"
#include "foundation/SettingsManager.h"
#include "foundation/WorkerThread.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace {

// The volume of a root that does not exist yet is the one of its nearest
// existing parent: that is where the tree will land.
qint64 bytesAvailableFor(const QString& path)
{
    QString existing = QFileInfo(path).absoluteFilePath();
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).absolutePath();
        if (parent == existing)
            break;
        existing = parent;
    }
    const QStorageInfo storage(existing);
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

} // namespace

void LocalApplicationsFeed::onSettingsChange(SettingsManager* settingsManager, LocalFeedRescanner* localApplications)
{
    const QString newRoot = QDir::cleanPath(settingsManager->getSettings().getApplicationInstallDirectory());
    if (m_moving) {
        // The running move still compares against the old root; this change
        // is looked at again once that move has ended.
        m_pendingSettings = settingsManager;
        m_pendingApplications = localApplications;
        return;
    }
    if (newRoot == getInstallRoot())
        return;
    m_moving = true;
    emit settingsManager->modalActionProgress(QStringLiteral("Moving installed tools to ") + newRoot);
    WorkerThread::runInThread(
        [this, settingsManager, newRoot, localApplications]() { moveInstallRoot(settingsManager, newRoot, localApplications); });
}

void LocalApplicationsFeed::finishMove()
{
    m_moving = false;
    SettingsManager* pending = m_pendingSettings;
    LocalFeedRescanner* applications = m_pendingApplications;
    m_pendingSettings = nullptr;
    m_pendingApplications = nullptr;
    if (pending)
        onSettingsChange(pending, applications);
}

void LocalApplicationsFeed::moveInstallRoot(SettingsManager* settingsManager, const QString& newRoot, LocalFeedRescanner* localApplications)
{
    const QString oldTree = getApplicationsDir();
    const QString newTree = applicationsDirUnder(newRoot);
    const auto finished = [this]() {
        QMetaObject::invokeMethod(
            this, [this]() { finishMove(); }, Qt::QueuedConnection);
    };

    const Result<void> trusted = FolderTrust::checkInstallLocation(newRoot);
    if (!trusted.ok) {
        abortMoveLocalItems(settingsManager, trusted.error);
        finished();
        return;
    }
    // A root inside the tree being moved would be moved into itself: refused
    // before anything is touched.
    const QString absoluteOldTree = QDir::cleanPath(QFileInfo(oldTree).absoluteFilePath());
    const QString absoluteNewRoot = QDir::cleanPath(QFileInfo(newRoot).absoluteFilePath());
    if (absoluteNewRoot == absoluteOldTree || absoluteNewRoot.startsWith(absoluteOldTree + QLatin1Char('/'))) {
        abortMoveLocalItems(settingsManager, QStringLiteral("Cannot move installed tools into their own folder: ") + newRoot);
        finished();
        return;
    }

    const qint64 available = bytesAvailableFor(newRoot);
    if (available >= 0) {
        const qint64 needed = getDirectorySize(oldTree);
        if (available < needed) {
            abortMoveLocalItems(settingsManager,
                QStringLiteral("Not enough free space on target partition: needed %1, available %2")
                    .arg(humanFileSize(needed, 0), humanFileSize(available, 0)));
            finished();
            return;
        }
    }

    if (!QFileInfo(oldTree).exists()) {
        qInfo() << "Application directory doesn't exist, skip copying";
        QDir().mkpath(newTree);
    } else if (!QDir().mkpath(newRoot) || !moveLocalItems(oldTree, newTree)) {
        // A location typed into the settings may not exist yet; the move
        // command would not create it.
        abortMoveLocalItems(
            settingsManager, QStringLiteral("Failed to change applications directory, please exit all running applications"));
        finished();
        return;
    }

    setInstallRoot(newRoot);
    if (localApplications)
        localApplications->updateLocalFeed();
    if (m_linksRefresh)
        m_linksRefresh();
    emit settingsManager->modalActionFinished();
    if (m_notifications)
        m_notifications->showInfoMessage(QStringLiteral("Applications directory changed"));
    finished();
}

bool LocalApplicationsFeed::moveLocalItems(const QString& from, const QString& to)
{
    qInfo() << "Moving installed tools from" << from << "to" << to;
    if (QFileInfo(to).isDir()) {
        qCritical() << "Target directory exists";
        return false;
    }
    // A type's folder that its last channel left empty stays behind.
    for (const QFileInfo& type : QDir(from).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks))
        if (QDir().rmdir(type.absoluteFilePath()))
            qInfo() << "Removed the empty folder" << type.absoluteFilePath();
    const Result<void> moved = moveFile(from, to);
    if (moved.ok) {
        qInfo() << "Moved all tools to" << to;
        return true;
    }
    qCritical() << "Failed to move" << from << "to" << to << moved.error;
    qInfo() << "Reverting to copy & delete";
    // A move across volumes copies before it deletes, so a failed one may
    // have left anything from a partial to a complete tree at `to`. Copying
    // the contents (never the folder itself) merges into that without nesting
    // a second "apps" inside, and nothing at `to` is ever deleted: when the
    // copy fails too, both trees stay and no file is lost.
    const Result<void> copied = copyRecursively(from + QStringLiteral("/."), to);
    if (!copied.ok) {
        qCritical() << "Failed to copy" << from << "to" << to << copied.error;
        return false;
    }
    qInfo() << "Moved all files to" << to << "Removing" << from;
    const Result<void> removed = removeDirectoryRecursive(from);
    if (!removed.ok)
        qCritical() << "Failed to remove old applications directory" << removed.error;
    return true;
}

void LocalApplicationsFeed::abortMoveLocalItems(SettingsManager* settingsManager, const QString& message)
{
    qCritical() << message;
    const QString root = getInstallRoot();
    settingsManager->updateSettings([&root](SelfSettings& settings) { settings.setApplicationInstallDirectory(root); });
    if (m_notifications)
        m_notifications->showErrorMessage(message);
    emit settingsManager->modalActionFinished();
}
