#pragma once

#include "model/ModelUpdateReason.h"

#include <QDateTime>
#include <QMutex>
#include <QObject>

#include <atomic>
#include <functional>
#include <optional>

class ApplicationManagerDiskSize;
class ApplicationManagerModel;
class ApplicationManagerModelController;
class ChannelSettingsManager;
class LocalApplications;
class ProjectsManager;
class QTimer;
class RemoteApplications;

// Decides when the model is rebuilt and when the feeds are fetched first.
// Changes of the installed tools, the feeds, the channel settings, the
// projects and the old-build disk size rebuild at once; refreshes that also
// fetch the feeds run at most once per 300 s unless the user asks. Every
// rebuild and fetch runs on a worker thread of its own. A refresh rebuilds
// once: a feed change it brings is built by its own rebuild, and a refresh
// that only checks the feeds and finds nothing changed since the last
// rebuild (no input announced a change, no build of the model expired)
// rebuilds nothing and announces the model it has.
class ApplicationManagerModelSignals : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    // Starts a task on a thread of its own.
    using Runner = std::function<void(const std::function<void()>&)>;
    static constexpr qint64 FULL_REFRESH_INTERVAL_SECONDS = 300;
    static constexpr int TIMER_INTERVAL_MS = 3600000;

    // The disk size, projects and channel settings are only signal sources.
    // The clock and the runner are the system's unless tests pass their own.
    ApplicationManagerModelSignals(LocalApplications* localApplications, RemoteApplications* remoteApplications,
        ApplicationManagerModelController* controller, ApplicationManagerDiskSize* diskSize, ProjectsManager* projects,
        ChannelSettingsManager* channelSettings, QObject* parent, Clock clock = {}, Runner runner = {});

    // Main thread only. A full refresh (fetch, rescan, rebuild) unless one
    // started less than 300 s ago; then a plain rebuild, or nothing for the
    // requests that only exist to fetch (window shown, scheduled, before
    // download). A user request is always a full refresh.
    void scheduleApplicationsListRefresh(ModelUpdateReason reason);
    // Rebuilds on a worker, then emits onModelUpdated(reason).
    void doUpdateModel(ModelUpdateReason reason);
    // Fetches the feeds on a worker and calls back there, exactly once, with
    // the current model, or with none when the fetch failed.
    void runAfterRemotesUpdated(const std::function<void(std::optional<ApplicationManagerModel>)>& callback);

    // What the hourly timer does.
    void refreshFromTimer();
    // Why the last full refresh the user asked for could not fetch the feeds
    // anew, as a clause for the user, or empty; read once, by the reaction
    // to that refresh's rebuild.
    QString takeUserRefreshProblem();

signals:
    void onModelUpdated(ModelUpdateReason reason);

private:
    void startFullRefresh(ModelUpdateReason reason);
    // Rebuilds on the calling worker and notes what the rebuild saw.
    ApplicationManagerModel rebuild(ModelUpdateReason reason);
    // Whether the stored model saw every change counted up to `changes`,
    // and none of its builds has expired since.
    bool unchangedSince(quint64 changes);
    // Whether the stored model saw every change counted so far: a feed that
    // another fetch stored a moment ago may not be in it yet.
    bool builtFromEveryChange();
    void noteInputChange() { ++m_inputChanges; }
    void noteReadChanges(quint64 changes);

    LocalApplications* const m_localApplications;
    RemoteApplications* const m_remoteApplications;
    ApplicationManagerModelController* const m_controller;
    const Clock m_clock;
    const Runner m_runInThread;
    // When the last full refresh started; the epoch, so the first request is never throttled.
    QDateTime m_lastFullRefresh;
    QTimer* m_timer;
    QMutex m_problemLock;
    QString m_userRefreshProblem;
    // Counts the changes the model's inputs announced, on the thread that
    // announced each, at once: a rebuild that read the count before it read
    // its inputs saw every change counted up to then.
    std::atomic<quint64> m_inputChanges { 0 };
    // Full refreshes that have not yet looked at the count: a feed change
    // is left to them, as they look later.
    std::atomic<int> m_refreshesBeforeRebuild { 0 };
    // The highest count a rebuild (or a refresh that found nothing to
    // build) has read: a feed change counted up to it is built.
    std::atomic<quint64> m_readChanges { 0 };
    QMutex m_builtLock;
    // The count before the stored model's inputs were read; none before the
    // first rebuild here.
    std::optional<quint64> m_builtChanges;
    // When the first build of the stored model expires (invalid: none does).
    QDateTime m_builtExpiry;
};
