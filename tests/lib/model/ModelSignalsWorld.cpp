/*
 * Builds the surroundings in which the model signals run: models tagged by a project name, a
 * scripted remote fetch, a controller that names its rebuilds, and a runner that counts worker
 * tasks. Fetches and rebuilds write to one shared EventLog, so their relative order can be read
 * back from a single list. ModelSignalsWorld wires these to registries over a temporary folder and
 * scans once before a test begins.
 */
#include "ModelSignalsWorld.h"

#include "desktop/SettingsSeams.h"
#include "foundation/WorkerThread.h"
#include "model/ApplicationManagerModelProjectEntry.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QMutexLocker>

ApplicationManagerModel namedModel(const QString& name, const QDateTime& firstExpiry)
{
    const Project project(name, "/projects/" + name, "~/projects/" + name, QString(), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    return ApplicationManagerModel({}, {}, { ApplicationManagerModelProjectEntry(project) }, firstExpiry);
}

QString nameOf(const ApplicationManagerModel& model)
{
    const auto projects = model.getProjectEntries();
    return projects.isEmpty() ? QString() : projects.first().getProject().getName();
}

void EventLog::add(const QString& event)
{
    QMutexLocker locker(&m_mutex);
    m_events << event;
}

QStringList EventLog::events() const
{
    // Returns a copy taken under the lock, so a caller can walk it while workers go on adding
    // events.
    QMutexLocker locker(&m_mutex);
    return m_events;
}

void EventLog::clear()
{
    QMutexLocker locker(&m_mutex);
    m_events.clear();
}

ScriptedRemoteApplications::ScriptedRemoteApplications(SettingsManager* settings, ProgressManager* progress, EventLog* log)
    : RemoteApplications(nullptr, QStringLiteral("test-user"), progress, settings, nullptr)
    , m_log(log)
{
}

Result<bool> ScriptedRemoteApplications::updateRemoteFeed(bool indeterminate)
{
    // Logged before answer() runs, so a fetch shows up even while its answer blocks.
    m_log->add(indeterminate ? QStringLiteral("fetch indeterminate") : QStringLiteral("fetch inferior"));
    return answer();
}

RecordingController::RecordingController(EventLog* log)
    : m_log(log)
{
}

ApplicationManagerModel RecordingController::updateModel(ModelUpdateReason reason)
{
    // The reason is written as its enum number: value 2 logs "rebuild 2" and returns a model named
    // "rebuilt-2".
    m_log->add(QStringLiteral("rebuild %1").arg(static_cast<int>(reason)));
    return namedModel(QStringLiteral("rebuilt-%1").arg(static_cast<int>(reason)), firstExpiry);
}

ApplicationManagerModel RecordingController::getModel()
{
    m_log->add(QStringLiteral("stored model"));
    return namedModel(QStringLiteral("stored"));
}

std::function<void(const std::function<void()>&)> CountingRunner::runner()
{
    return [this](const std::function<void()>& task) {
        // Counted on the calling thread, before the worker exists; counted inside the worker, a
        // task about to run would look like idleness.
        ++m_started;
        WorkerThread::runInThread([this, task]() {
            task();
            ++m_finished;
        });
    };
}

bool CountingRunner::waitUntilIdle()
{
    // A task that starts another counts the new one before it ends itself.
    // Signals that tasks queued to this thread may start more work, so idle
    // counts only once the queue is drained and nothing new has started.
    for (;;) {
        if (!waitUntil([this] { return m_finished.load() == m_started.load(); }))
            return false;
        // With 3 started and 3 finished, a queued signal that starts a fourth task makes the
        // counts differ from 3, and the loop waits again.
        const int before = m_started.load();
        QCoreApplication::processEvents();
        if (m_started.load() == before && m_finished.load() == before)
            return true;
    }
}

ModelSignalsWorld::ModelSignalsWorld()
{
    // Set before the registries are built, so that they find the private data folders from the
    // start.
    environment.set("XDG_DATA_HOME", dir.filePath("share").toUtf8());
    environment.set("XDG_DATA_DIRS", dir.filePath("nowhere").toUtf8());
    settings = std::make_unique<SettingsManager>(dir.filePath("settings/.settings.json"), nullptr, desktopSettingsSeams());
    settings->updateSettings([this](SelfSettings& s) { s.setApplicationInstallDirectory(dir.filePath("root")); });
    remote = std::make_unique<ScriptedRemoteApplications>(settings.get(), &progressManager, &log);
    feed = std::make_unique<LocalApplicationsFeed>(settings.get(), nullptr);
    detected = std::make_unique<DetectedApplicationsFeed>(remote.get());
    local = std::make_unique<LocalApplications>(feed.get(), detected.get(), settings.get(), &channelSettings, &statistics, &pendingActions);
    // The first scan publishes; later rescans of the unchanged tree stay quiet.
    local->updateLocalFeed();
}

ModelSignalsWorld::~ModelSignalsWorld() = default;
