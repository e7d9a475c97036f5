/*
 * Carries the program's self-update from decision to restart. Feed and settings changes lead to
 * checkUpdateStatus, which stores a fresh decision and emits the status. Both update and
 * installDriftelItem end in updateToItem, which takes the running token and hands over to a worker
 * thread; that worker waits for pending tool actions, installs the build, starts it and asks the
 * program to quit. The decision and the running flag are shared between threads, each under its
 * own read-write lock, and the destruction of the token is what clears the flag.
 */
#include "manager/UpdateManager.h"

#include "account/StatisticsManager.h"
#include "feeds/RemoteApplications.h"
#include "feeds/RemoteFeedItem.h"
#include "foundation/ActionProgress.h"
#include "foundation/Build.h"
#include "foundation/Notifications.h"
#include "foundation/OS.h"
#include "foundation/ProgressManager.h"
#include "foundation/RequiredParts.h"
#include "foundation/SettingsManager.h"
#include "foundation/Version.h"
#include "foundation/WorkerThread.h"
#include "inventory/LocalApplicationsFeed.h"
#include "inventory/LocalChannel.h"
#include "inventory/LocalFeedItem.h"
#include "manager/UpdateManagerLocalApplicationsFilter.h"
#include "packages/ApplicationPendingActions.h"
#include "packages/ApplicationRunAction.h"
#include "packages/InstallItem.h"
#include "packages/LocalApplications.h"

#include <QCoreApplication>
#include <QDebug>
#include <QReadLocker>
#include <QWriteLocker>

#include <memory>

namespace {

// The feed's application type of the program's own builds, and the channel
// that self-updates are installed into.
const QString AMBREL_SELF_APPLICATION_TYPE = QStringLiteral("Ambrel");
const QString AMBREL_SELF_DEFAULT_UPDATE_CHANNEL = QStringLiteral("self");

void quitMainLoop()
{
    // Queued, since the request comes from the update worker.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace

// An empty run.quit is replaced by quitMainLoop, so onUpdateInstalled can call m_quit without
// checking it.
UpdateManager::UpdateManager(const Builds& builds, const Run& run, SettingsManager* settingsManager,
    UpdateManagerLocalApplicationsFilter* decisionMaker, QObject* parent)
    : QObject(parent)
    , m_remoteApplications(builds.remote)
    , m_localApplications(builds.local)
    , m_installTree(builds.installTree)
    , m_notifications(run.notifications)
    , m_progressManager(run.progress)
    , m_settingsManager(settingsManager)
    , m_statistics(run.statistics)
    , m_pendingActions(run.pendingActions)
    , m_decisionMaker(decisionMaker)
    , m_quit(run.quit ? run.quit : QuitFunction(&quitMainLoop))
{
    const QStringList missing = missingParts({
        { builds.remote, "remote" },
        { builds.local, "local" },
        { builds.installTree, "installTree" },
        { run.progress, "progress" },
        { run.pendingActions, "pendingActions" },
        { run.notifications, "notifications" },
        { run.statistics, "statistics" },
        { settingsManager, "settingsManager" },
        { decisionMaker, "decisionMaker" },
    });
    // This check has to stay ahead of the connections below, which use the parts as senders.
    // qFatal ends the process, so the methods can use the parts without null checks.
    if (!missing.isEmpty())
        qFatal("The self-update manager lacks required parts: %s", qPrintable(missing.join(QStringLiteral(", "))));
    // Queued delivery makes the decision on the manager's thread, whichever thread emits. Nothing
    // is decided here: until a signal arrives or checkUpdateStatus is called, decision() answers
    // the default value.
    connect(m_remoteApplications, &RemoteApplications::onRemoteFeedUpdated, this, &UpdateManager::checkUpdateStatus, Qt::QueuedConnection);
    connect(m_settingsManager, &SettingsManager::settingsChanged, this, &UpdateManager::checkUpdateStatus, Qt::QueuedConnection);
    // Once, after the first rescan: the context's deletion ends the connection.
    auto* once = new QObject(this);
    connect(
        m_localApplications, &LocalApplications::onLocalFeedUpdated, once,
        [this, once]() {
            once->deleteLater();
            // Removing builds can take a while, so it runs on a worker instead of holding up the
            // manager's event loop.
            WorkerThread::runInThread([this]() { removeSelfUpdateBuilds(); });
        },
        Qt::QueuedConnection);
}

// All part pointers are null and m_quit is empty here. An operation that a double does not
// override must not be reached: checkUpdateStatus, for one, goes straight through m_decisionMaker.
UpdateManager::UpdateManager(QObject* parent)
    : QObject(parent)
    , m_remoteApplications(nullptr)
    , m_localApplications(nullptr)
    , m_installTree(nullptr)
    , m_notifications(nullptr)
    , m_progressManager(nullptr)
    , m_settingsManager(nullptr)
    , m_statistics(nullptr)
    , m_pendingActions(nullptr)
    , m_decisionMaker(nullptr)
{
}

bool UpdateManager::isSelf(const QString& applicationType) { return applicationType == AMBREL_SELF_APPLICATION_TYPE; }

QStringList UpdateManager::handOverArguments(qint64 processId, bool windowShown)
{
    // For process 4321 with a hidden window the list becomes --minimize --install --wait-for-pid
    // 4321; with a shown window --minimize is left out. The number must directly follow
    // --wait-for-pid, so new switches go before or after the pair.
    QStringList arguments { QStringLiteral("--install"), QStringLiteral("--wait-for-pid"), QString::number(processId) };
    if (!windowShown)
        arguments.prepend(QStringLiteral("--minimize"));
    if (OS::isMac) {
        const QString installTarget = OS::getApplicationInstallDir();
        qInfo().noquote() << "Downloaded fresh update to " + installTarget;
        arguments << QStringLiteral("--install-target") << installTarget;
    }
    return arguments;
}

UpdateManagerDecision UpdateManager::decision() const
{
    // The lock is held only while the decision is copied. The caller works on its own copy, which
    // a later checkUpdateStatus does not change.
    QReadLocker locker(&m_decisionLock);
    return m_decision ? *m_decision : UpdateManagerDecision();
}

QJsonObject UpdateManager::getStatus()
{
    // Before the first decision this is an empty object, so the page then gets updateRunning
    // alone.
    QJsonObject status = decision().status;
    bool running = false;
    {
        QReadLocker locker(&m_runningLock);
        running = m_running;
    }
    status.insert(QStringLiteral("updateRunning"), running);
    return status;
}

void UpdateManager::checkUpdateStatus()
{
    // The decision is computed before the write lock is taken, so readers wait only for the
    // pointer swap. The lock must be released again before fireStatusChange, because getStatus
    // takes the same lock for reading.
    const auto made = QSharedPointer<const UpdateManagerDecision>::create(m_decisionMaker->compute());
    {
        QWriteLocker locker(&m_decisionLock);
        m_decision = made;
    }
    fireStatusChange();
}

void UpdateManager::fireStatusChange() { emit onStatusChange(getStatus()); }

bool UpdateManager::hasUpdate() { return decision().update.has_value(); }

void UpdateManager::setRunning(bool running)
{
    QWriteLocker locker(&m_runningLock);
    m_running = running;
}

QObject* UpdateManager::lockUpdates()
{
    {
        // Test and set happen under one write lock, so of two callers arriving together exactly
        // one gets a token. The scope ends before fireStatusChange, whose getStatus would
        // otherwise block on this non-recursive lock.
        QWriteLocker locker(&m_runningLock);
        if (m_running)
            return nullptr;
        m_running = true;
    }
    auto* token = new QObject();
    // The token's deferred deletion must reach an event loop even when the
    // caller is a worker thread that ends before the run does.
    token->moveToThread(thread());
    // Connected before the token is handed out, so its destruction cannot be missed. The flag is
    // cleared first and the status sent afterwards, so that the page sees updateRunning as false.
    connect(
        token, &QObject::destroyed, this,
        [this]() {
            setRunning(false);
            fireStatusChange();
        },
        Qt::QueuedConnection);
    fireStatusChange();
    return token;
}

void UpdateManager::update(bool silent)
{
    if (!hasUpdate())
        return;
    // This is a second copy of the decision, and a new one may have been stored since hasUpdate
    // answered, so the value is checked again before it is used.
    const std::optional<RemoteFeedItem> entry = decision().update;
    if (!entry.has_value()) {
        qDebug() << "Failed to find RemoteFeedItem for update";
        if (!silent)
            showUpdateError(QStringLiteral("update not found"));
        return;
    }
    updateToItem(*entry, silent);
}

void UpdateManager::updateToItem(const RemoteFeedItem& item, bool silent)
{
    if (!isSelf(item.getApplicationType())) {
        showUpdateError(QStringLiteral("Incompatible application type"));
        return;
    }
    // The flag is set before the worker starts and stays set during its wait for tool actions. A
    // second request in that time is therefore turned away, not queued.
    QObject* token = lockUpdates();
    if (!token) {
        qDebug() << "Another update is still running. Give it up";
        if (!silent)
            showUpdateError(QStringLiteral("another update is still running"));
        return;
    }
    m_statistics->event_UpdateSelf(item.getBuild());
    // Read now and passed along by value, because the wait below can be long and the window may be
    // shown or hidden meanwhile.
    const bool windowShown = m_windowShown.load();
    WorkerThread::runInThread([this, token, item, windowShown]() {
        qInfo().noquote() << "Scheduled update to " + item.toDebugString();
        // Blocks this worker until the running tool actions are done, then keeps new ones out. The
        // lock is held through the whole of install, including the start of the new build.
        QObject* globalLock = m_pendingActions->waitNoPendingActionsAndLockAll();
        qInfo() << "Completed wait for pending actions. Executing update";
        install(token, item, windowShown);
        // Deleted when this worker ends, which releases the global lock. No
        // connection to the token's end: the token dies on the manager's
        // thread while this lock dies here, and a connection between two
        // objects ending at once on two threads can be left behind.
        globalLock->deleteLater();
    });
}

void UpdateManager::setWindowShown(bool shown) { m_windowShown.store(shown); }

void UpdateManager::install(QObject* token, const RemoteFeedItem& item, bool windowShown)
{
    ActionProgress* progress
        = m_progressManager->createProgress(QStringLiteral("Installing Update\u2026"), ActionProgress::INDETERMINATE, true);
    // This worker has no event loop of its own: the manager's thread delivers
    // the progress's cancellation and its deletion.
    progress->moveToThread(thread());
    const LocalChannel channel(false, m_installTree->getChannelDir(AMBREL_SELF_APPLICATION_TYPE, AMBREL_SELF_DEFAULT_UPDATE_CHANNEL),
        AMBREL_SELF_APPLICATION_TYPE, AMBREL_SELF_DEFAULT_UPDATE_CHANNEL);
    // No install hooks run for the program itself. The installer checks the
    // package against the signed feed's checksums before anything of it runs.
    const Result<LocalFeedItem> installed
        = m_localApplications->install(InstallItem(channel, item, std::nullopt), progress, QList<ApplicationHandler*>());
    if (!installed.ok) {
        qCritical().noquote() << "Failed to install update. " + item.getPresentableVersion() + ". " + installed.error;
        // A cancelled installation also comes back as a failed result. It is counted in the
        // statistics and shows no error, since the user asked for it.
        if (progress->isCancelled())
            m_statistics->event_UpdateSelfCancelled(item.getBuild());
        else
            showUpdateError(installed.error);
    } else {
        onUpdateInstalled(token, installed.value, windowShown);
    }
    // Reached after success and failure alike, so a failed run frees the way for another attempt.
    // An early return added above would leave updateRunning set for the rest of the process.
    token->deleteLater();
    progress->deleteLater();
}

void UpdateManager::onUpdateInstalled(QObject* token, const LocalFeedItem& installed, bool windowShown)
{
    Q_UNUSED(token)
    qDebug() << "Upgrade: starting installed build";
    const std::unique_ptr<ApplicationRunAction> action(m_localApplications->run(installed));
    // The new build gets this process's id to wait for, so it is started while this process still
    // runs.
    const Result<void> started = action->start(handOverArguments(QCoreApplication::applicationPid(), windowShown), false, false);
    if (!started.ok) {
        qInfo().noquote() << "Failed to prepare update " + started.error;
        showUpdateError(started.error);
        return;
    }
    qInfo() << "Started downloaded app. Closing this process";
    // Only reached once the new build has started; after a failed start the running program stays
    // open.
    m_quit();
}

void UpdateManager::showUpdateError(const QString& text) { m_notifications->showErrorMessage(QStringLiteral("Update failed: ") + text); }

void UpdateManager::removeSelfUpdateBuilds()
{
    // Collected first because the number is needed for the progress total, and so that no progress
    // appears when there is nothing to remove.
    QList<LocalFeedItem> builds;
    for (const LocalFeedItem& item : m_localApplications->getLocalInstalledFeed()) {
        if (isSelf(item.getApplicationType()))
            builds.append(item);
    }
    qInfo().noquote() << "Removing installed self-feed items: " + QString::number(builds.size());
    if (builds.isEmpty())
        return;
    ActionProgress* outer
        = m_progressManager->createProgress(QStringLiteral("Removing older Ambrel updates"), ActionProgress::NORMAL, true);
    outer->totalSteps(builds.size());
    for (const LocalFeedItem& build : builds) {
        ActionProgress* progress = m_progressManager->createProgress(build.getBuild(), ActionProgress::HIDDEN, true);
        const Result<void> removed = m_localApplications->removeBuild(build, progress, []() {});
        // A failed removal is only logged and the loop goes on. The step is counted either way, so
        // with three builds the outer progress reaches three even if one stays behind.
        if (!removed.ok)
            qInfo().noquote() << "Failed to remove self item: " + build.toDebugString() + " " + removed.error;
        progress->deleteLater();
        outer->advance(1);
    }
    outer->deleteLater();
}

// The comparison is strict: with 2.1.0 running, 2.1.1 is supported while 2.1.0 and 2.0.9 are not.
bool UpdateManager::isSupportedDriftelItem(const RemoteFeedItem& item)
{
    // A single entry never takes the program back to its own or an older build.
    return isSelf(item.getApplicationType()) && Version(Build::Version) < Version(item.getBuild());
}

// Makes no version check of its own; that rule lives in isSupportedDriftelItem. Passing false for
// silent lets the user see when another update is already running.
void UpdateManager::installDriftelItem(const RemoteFeedItem& item) { updateToItem(item, false); }
