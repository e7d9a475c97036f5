#include "inventory/LocalApplicationsFeed.h"

#include "foundation/FileUtils.h"
#include "foundation/FolderTrust.h"
#include "foundation/NotificationsProxy.h"
#include "foundation/OwnModes.h"
#include "foundation/SettingsManager.h"
#include "foundation/WorkerThread.h"
#include "inventory/InstallRootMoveJournal.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const QString CANNOT_CHANGE = QStringLiteral("Failed to change applications directory, please exit all running applications");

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

// Where a copy of the tree grows before it is renamed into place: beside the
// new tree, on its volume, under a name the scan of no root lists.
QString stagingFor(const QString& tree) { return QFileInfo(tree).absolutePath() + QStringLiteral("/.apps-moving-in"); }

bool renamePath(const QString& from, const QString& to, QString& reason)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    reason = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

// The location the settings would hold after storing `location`, cleaned.
QString rootFor(SettingsManager* settingsManager, const QString& location)
{
    SelfSettings settings = settingsManager->getSettings();
    settings.setApplicationInstallDirectory(location);
    return QDir::cleanPath(settings.getApplicationInstallDirectory());
}

QString journalFileOf(SettingsManager* settingsManager)
{
    return settingsManager->fileBesideSettings(QStringLiteral(".install-location-move.json"));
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
    startMove(settingsManager, newRoot, localApplications);
}

void LocalApplicationsFeed::requestMove(SettingsManager* settingsManager, LocalFeedRescanner* localApplications, const QString& location)
{
    if (m_moving) {
        m_pendingRequest = PendingRequest { settingsManager, localApplications, location };
        return;
    }
    const QString newRoot = rootFor(settingsManager, location);
    if (newRoot == getInstallRoot())
        return;
    startMove(settingsManager, newRoot, localApplications);
}

void LocalApplicationsFeed::startMove(SettingsManager* settingsManager, const QString& newRoot, LocalFeedRescanner* localApplications)
{
    m_moving = true;
    emit settingsManager->modalActionProgress(QStringLiteral("Moving installed tools to ") + newRoot);
    WorkerThread::runInThread(
        [this, settingsManager, newRoot, localApplications]() { moveInstallRoot(settingsManager, newRoot, localApplications); });
}

void LocalApplicationsFeed::finishMove()
{
    m_moving = false;
    const std::optional<PendingRequest> request = m_pendingRequest;
    SettingsManager* pending = m_pendingSettings;
    LocalFeedRescanner* applications = m_pendingApplications;
    m_pendingRequest.reset();
    m_pendingSettings = nullptr;
    m_pendingApplications = nullptr;
    if (request.has_value())
        requestMove(request->settingsManager, request->localApplications, request->location);
    else if (pending)
        onSettingsChange(pending, applications);
}

Result<void> LocalApplicationsFeed::checkNewRoot(const QString& newRoot) const
{
    // Tools are only moved where no one but the user can change them.
    const Result<void> trusted = FolderTrust::checkInstallLocation(newRoot);
    if (!trusted.ok)
        return trusted;
    // A root inside the tree being moved would be moved into itself.
    const QString absoluteOldTree = QDir::cleanPath(QFileInfo(getApplicationsDir()).absoluteFilePath());
    const QString absoluteNewRoot = QDir::cleanPath(QFileInfo(newRoot).absoluteFilePath());
    if (absoluteNewRoot == absoluteOldTree || absoluteNewRoot.startsWith(absoluteOldTree + QLatin1Char('/')))
        return errorResult(QStringLiteral("Cannot move installed tools into their own folder: ") + newRoot);
    return valueResult();
}

void LocalApplicationsFeed::moveInstallRoot(SettingsManager* settingsManager, const QString& newRoot, LocalFeedRescanner* localApplications)
{
    const QString oldTree = getApplicationsDir();
    const QString newTree = applicationsDirUnder(newRoot);
    const auto finished = [this]() {
        QMetaObject::invokeMethod(
            this, [this]() { finishMove(); }, Qt::QueuedConnection);
    };

    // Every check of the new root, before anything is touched.
    const Result<void> allowed = checkNewRoot(newRoot);
    if (!allowed.ok) {
        abortMoveLocalItems(settingsManager, allowed.error);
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
        OwnModes::makeFolders(newTree);
        switchRoot(settingsManager, newRoot, getInstallRoot());
    } else if (!moveTreeUnderJournal(settingsManager, newRoot)) {
        abortMoveLocalItems(settingsManager, CANNOT_CHANGE);
        finished();
        return;
    }

    if (localApplications)
        localApplications->updateLocalFeed();
    if (m_linksRefresh)
        m_linksRefresh();
    emit settingsManager->modalActionFinished();
    if (m_notifications)
        m_notifications->showInfoMessage(QStringLiteral("Applications directory changed"));
    finished();
}

bool LocalApplicationsFeed::moveTreeUnderJournal(SettingsManager* settingsManager, const QString& newRoot)
{
    const QString oldRoot = getInstallRoot();
    const QString oldTree = getApplicationsDir();
    const QString newTree = applicationsDirUnder(newRoot);
    if (QFileInfo(newTree).isDir()) {
        qCritical() << "Target directory exists";
        return false;
    }
    // A location typed into the settings may not exist yet.
    if (!OwnModes::makeFolders(newRoot)) {
        qCritical() << "Unable to create" << newRoot;
        return false;
    }
    // Written before anything moves: a start after a kill finishes the move
    // or takes it back by what it finds at both places.
    const InstallRootMoveJournal journal(journalFileOf(settingsManager));
    InstallRootMoveJournal::Entry entry { oldRoot, newRoot, stagingFor(newTree), false };
    const Result<void> recorded = journal.write(entry);
    if (!recorded.ok) {
        qCritical().noquote() << "Cannot record the move before it starts:" << recorded.error;
        return false;
    }
    if (!moveLocalItems(oldTree, newTree)) {
        (void)journal.remove();
        return false;
    }
    switchRoot(settingsManager, newRoot, oldRoot);
    entry.switched = true;
    const Result<void> marked = journal.write(entry);
    if (!marked.ok)
        qWarning().noquote() << "Cannot record that the move switched the install location:" << marked.error;
    if (!removeOldTree(oldTree))
        return true;
    const Result<void> ended = journal.remove();
    if (!ended.ok)
        qWarning().noquote() << "Cannot remove the record of the move:" << ended.error;
    return true;
}

void LocalApplicationsFeed::switchRoot(SettingsManager* settingsManager, const QString& newRoot, const std::optional<QString>& onlyOver)
{
    setInstallRoot(newRoot);
    // A location set meanwhile is the next move's, and stays.
    settingsManager->updateSettings([&newRoot, &onlyOver](SelfSettings& settings) {
        if (!onlyOver.has_value() || QDir::cleanPath(settings.getApplicationInstallDirectory()) == *onlyOver)
            settings.setApplicationInstallDirectory(newRoot);
    });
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
    // Within a volume the tree changes its place in one step.
    QString reason;
    if (renamePath(from, to, reason)) {
        qInfo() << "Moved all tools to" << to;
        return true;
    }
    qCritical() << "Failed to move" << from << "to" << to << reason;
    qInfo() << "Reverting to copy & delete";
    // Across volumes the copy grows in a staging folder beside `to` and takes
    // its name only once it is whole: `to` never holds a partial tree.
    const QString staging = stagingFor(to);
    const Result<void> stale = removeDirectoryRecursive(staging);
    if (!stale.ok) {
        qCritical() << "Failed to remove newly created directory" << stale.error;
        return false;
    }
    const Result<void> copied = copyRecursively(from + QStringLiteral("/."), staging);
    if (!copied.ok || !renamePath(staging, to, reason)) {
        qCritical() << "Failed to copy" << from << "to" << to << (copied.ok ? reason : copied.error);
        const Result<void> removed = removeDirectoryRecursive(staging);
        if (!removed.ok)
            qCritical() << "Failed to remove newly created directory" << removed.error;
        return false;
    }
    qInfo() << "Moved all files to" << to;
    return true;
}

bool LocalApplicationsFeed::removeOldTree(const QString& tree)
{
    if (!QFileInfo::exists(tree) && !QFileInfo(tree).isSymLink())
        return true;
    qInfo() << "Removing" << tree;
    const Result<void> removed = removeDirectoryRecursive(tree);
    if (!removed.ok)
        qCritical() << "Failed to remove old applications directory" << removed.error;
    return removed.ok;
}

void LocalApplicationsFeed::finishUnfinishedMove()
{
    const InstallRootMoveJournal journal(journalFileOf(m_settings));
    const std::optional<InstallRootMoveJournal::Entry> entry = journal.read();
    if (!entry.has_value()) {
        // An unreadable record names nothing to finish; it is dropped.
        if (QFileInfo::exists(journal.file()))
            (void)journal.remove();
        return;
    }
    const QString newTree = applicationsDirUnder(entry->to);
    QString message;
    bool failure = false;
    bool oldTreeStays = false;
    if (entry->switched || QFileInfo(newTree).isDir()) {
        // The tree reached the new root whole (its staging folder is renamed
        // into place only then): the move is finished.
        qInfo() << "Finishing the move of the installed tools from" << entry->from << "to" << entry->to;
        if (!entry->switched) {
            switchRoot(m_settings, entry->to);
            message = QStringLiteral("The move of the installed tools to %1 was interrupted; it has now been finished.").arg(entry->to);
        }
        setInstallRoot(entry->to);
        oldTreeStays = !removeOldTree(applicationsDirUnder(entry->from));
    } else {
        // The copy had not ended: the tree stays at the old root, which the
        // settings name again.
        qInfo() << "Taking back the unfinished move of the installed tools from" << entry->from << "to" << entry->to;
        if (!entry->staging.isEmpty()) {
            const Result<void> removed = removeDirectoryRecursive(entry->staging);
            if (!removed.ok)
                qWarning().noquote() << "Cannot remove the partial copy:" << removed.error;
        }
        switchRoot(m_settings, entry->from);
        message = QStringLiteral("The move of the installed tools to %1 was interrupted before they were all copied; they stay in %2.")
                      .arg(entry->to, entry->from);
        failure = true;
    }
    if (oldTreeStays) {
        // Kept for the next start, which tries again.
        InstallRootMoveJournal::Entry switched = *entry;
        switched.switched = true;
        (void)journal.write(switched);
    } else {
        const Result<void> ended = journal.remove();
        if (!ended.ok)
            qWarning().noquote() << "Cannot remove the record of the move:" << ended.error;
    }
    if (message.isEmpty())
        return;
    qWarning().noquote() << message;
    // The notification host is chosen later in the start.
    QMetaObject::invokeMethod(
        this,
        [this, message, failure] {
            if (!m_notifications)
                return;
            if (failure)
                m_notifications->showErrorMessage(message);
            else
                m_notifications->showInfoMessage(message);
        },
        Qt::QueuedConnection);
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
