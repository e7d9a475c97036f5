#pragma once

#include "manager/RemoteFeedItemInstallHandler.h"
#include "manager/UpdateManagerDecision.h"

#include <QJsonObject>
#include <QObject>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class ApplicationPendingActions;
class LocalApplications;
class LocalApplicationsFeed;
class LocalFeedItem;
class Notifications;
class ProgressManager;
class RemoteApplications;
class SettingsManager;
class StatisticsManager;
class UpdateManagerLocalApplicationsFilter;

// Keeps the program itself up to date: holds the current self-update
// decision, reports its status to the page and runs one self-update at a
// time. A run waits until no tool action runs, blocks new ones, installs the
// chosen build into the program's own channel, starts it with the hand-over
// arguments and quits. Also installs single feed entries of the program's own
// type, and once per process removes the builds earlier self-updates left.
//
// The page-facing operations are virtual so that their callers can be tested
// against recording doubles.
class UpdateManager : public QObject, public RemoteFeedItemInstallHandler {
    Q_OBJECT
public:
    // Ends the program once the new build runs; asked from the update worker.
    using QuitFunction = std::function<void()>;

    // Where the program's builds come from and where they are installed.
    struct Builds {
        RemoteApplications* remote = nullptr;
        LocalApplications* local = nullptr;
        LocalApplicationsFeed* installTree = nullptr;
    };
    // What a run waits for, shows and reports to, and how it ends the program.
    struct Run {
        ProgressManager* progress = nullptr;
        ApplicationPendingActions* pendingActions = nullptr;
        Notifications* notifications = nullptr;
        StatisticsManager* statistics = nullptr;
        // Without one the main event loop is asked to end.
        QuitFunction quit;
    };

    // Every part is required: a missing one ends the program at once, with
    // its name, rather than on the first update that needs it.
    UpdateManager(const Builds& builds, const Run& run, SettingsManager* settingsManager,
        UpdateManagerLocalApplicationsFilter* decisionMaker, QObject* parent);

    // True for the program's own application type (exact comparison).
    static bool isSelf(const QString& applicationType);
    // The arguments the new build is started with: it starts with its
    // window hidden unless the window showed when the update began. On macOS
    // the new build replaces the running bundle itself, so it is told where
    // that lies (and the log says so).
    static QStringList handOverArguments(qint64 processId, bool windowShown);

    // Follows the window: an update that begins while it shows restarts to a
    // shown window, one that begins while it is hidden keeps it hidden.
    void setWindowShown(bool shown);

    // The status of the current decision plus "updateRunning".
    virtual QJsonObject getStatus();
    // Makes a new decision from the current feed and settings and reports it.
    void checkUpdateStatus();
    void fireStatusChange();
    // The token that marks an update as running until it is destroyed; null
    // while another update runs.
    QObject* lockUpdates();
    virtual bool hasUpdate();
    // Installs the update of the current decision; `silent` is the automatic
    // run, which shows no messages of its own.
    virtual void update(bool silent);
    // Installs the given build of the program, whatever its version; returns
    // at once, the run goes on on a worker thread.
    void updateToItem(const RemoteFeedItem& item, bool silent);
    // The two halves of a run, on the update worker; the token is released
    // by install.
    void install(QObject* token, const RemoteFeedItem& item, bool windowShown);
    void onUpdateInstalled(QObject* token, const LocalFeedItem& installed, bool windowShown);
    void showUpdateError(const QString& text);

    bool isSupportedDriftelItem(const RemoteFeedItem& item) override;
    void installDriftelItem(const RemoteFeedItem& item) override;

signals:
    void onStatusChange(QJsonObject status);

protected:
    // For recording doubles that override every operation their callers
    // use: no parts and nothing connected.
    explicit UpdateManager(QObject* parent);

private:
    UpdateManagerDecision decision() const;
    void setRunning(bool running);
    // Removes the builds of the program's own type from the install tree.
    void removeSelfUpdateBuilds();

    RemoteApplications* const m_remoteApplications;
    LocalApplications* const m_localApplications;
    LocalApplicationsFeed* const m_installTree;
    Notifications* const m_notifications;
    ProgressManager* const m_progressManager;
    SettingsManager* const m_settingsManager;
    StatisticsManager* const m_statistics;
    ApplicationPendingActions* const m_pendingActions;
    UpdateManagerLocalApplicationsFilter* const m_decisionMaker;
    const QuitFunction m_quit;
    std::atomic<bool> m_windowShown { false };

    mutable QReadWriteLock m_runningLock;
    bool m_running = false;
    mutable QReadWriteLock m_decisionLock;
    // Replaced whole by each decision; empty until the first one.
    QSharedPointer<const UpdateManagerDecision> m_decision;
};
