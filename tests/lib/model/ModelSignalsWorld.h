#pragma once

#include "account/StatisticsManager.h"
#include "feeds/RemoteApplications.h"
#include "feeds/RemoteApplicationsAccess.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"
#include "inventory/ChannelSettingsManager.h"
#include "inventory/DetectedApplicationsFeed.h"
#include "inventory/LocalApplicationsFeed.h"
#include "model/ApplicationManagerDiskSize.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelController.h"
#include "packages/ApplicationPendingActions.h"
#include "packages/LocalApplications.h"
#include "support/ScopedEnvironment.h"
#include "toolconfig/ProjectsManager.h"

#include <QDateTime>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>

// A model told apart from others by the name of its one project.
ApplicationManagerModel namedModel(const QString& name, const QDateTime& firstExpiry = QDateTime());
QString nameOf(const ApplicationManagerModel& model);

// What the rebuilds, fetches and workers of the model signals did, in order.
class EventLog {
public:
    void add(const QString& event);
    QStringList events() const;
    void clear();

private:
    mutable QMutex m_mutex;
    QStringList m_events;
};

// A remote feed whose fetch answers what the test sets, without a network.
class ScriptedRemoteApplications : public RemoteApplications {
public:
    ScriptedRemoteApplications(SettingsManager* settings, ProgressManager* progress, EventLog* log);
    Result<bool> updateRemoteFeed(bool indeterminate) override;

    std::function<Result<bool>()> answer = [] { return valueResult(false); };

private:
    EventLog* m_log;
};

// Rebuilds by naming the model after the reason.
class RecordingController final : public ApplicationManagerModelController {
public:
    explicit RecordingController(EventLog* log);
    ApplicationManagerModel updateModel(ModelUpdateReason reason) override;
    ApplicationManagerModel getModel() override;

    // When the first build of each rebuilt model expires (set before a rebuild).
    QDateTime firstExpiry;

private:
    EventLog* m_log;
};

// Runs every task on a worker thread, as the program does, and counts them,
// so that a test can wait until all work it caused has ended and can tell
// that a request started nothing at all.
class CountingRunner {
public:
    std::function<void(const std::function<void()>&)> runner();
    int started() const { return m_started; }
    // True once every task started so far has returned.
    bool waitUntilIdle();

private:
    std::atomic<int> m_started { 0 };
    std::atomic<int> m_finished { 0 };
};

// The real registries over a private folder, with the remote feed scripted.
class ModelSignalsWorld {
public:
    ModelSignalsWorld();
    ~ModelSignalsWorld();

    QTemporaryDir dir;
    ScopedEnvironment environment;
    EventLog log;
    std::unique_ptr<SettingsManager> settings;
    ChannelSettingsManager channelSettings;
    StatisticsManager statistics;
    ProgressManager progressManager { nullptr, 1000 };
    ApplicationPendingActions pendingActions { &progressManager };
    std::unique_ptr<ScriptedRemoteApplications> remote;
    std::unique_ptr<LocalApplicationsFeed> feed;
    std::unique_ptr<DetectedApplicationsFeed> detected;
    std::unique_ptr<LocalApplications> local;
    ProjectsManager projects { {}, nullptr, nullptr, nullptr };
    ApplicationManagerDiskSize diskSize;
    RecordingController controller { &log };
};
