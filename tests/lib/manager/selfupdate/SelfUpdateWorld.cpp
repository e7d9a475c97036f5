/*
 * Builds a self-update manager on top of a test world with a local publisher and feeds it builds
 * of the program. start() has to succeed before the helpers that use manager, which is null until
 * then. Published builds go from the demo chain file into the public feed, a model refresh
 * follows, and polling helpers wait for the offer, the workers and the end of a run. Status
 * changes are gathered under a mutex. Logging is process-wide, so the constructor redirects it and
 * the destructor puts it back.
 */
#include "SelfUpdateWorld.h"

#include "foundation/Build.h"
#include "foundation/Logging.h"
#include "foundation/WorkerThread.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>

const QString SelfUpdateWorld::NEWER = QStringLiteral("1.17.200");
const QString SelfUpdateWorld::NEWER_PACKAGE = QStringLiteral("/packages/Ambrel-1.17.200.tar.gz");

// The old logs path is read in the initializer list, before the body redirects logging; read
// later, it would already name the private folder.
SelfUpdateWorld::SelfUpdateWorld()
    : m_previousLogs(getLogsHome().path())
{
    // Detached starts leave their captured output beside the logs.
    initialize_logging(false, logs.path());
}

SelfUpdateWorld::~SelfUpdateWorld()
{
    // The update manager's workers use it until they end.
    world.waitUntilAllTasksEnded();
    manager.reset();
    // Later tests of this process start tools too: their output must not go
    // to a folder that is about to be removed.
    initialize_logging(false, m_previousLogs);
    // A null handler brings back Qt's default message output.
    qInstallMessageHandler(nullptr);
}

Result<void> SelfUpdateWorld::start()
{
    const Result<void> started = world.start();
    if (!started.ok)
        return started;
    // The manager gets the decider as a raw pointer, so the decider is made first; it is also
    // declared first, and so destroyed after the manager.
    decider
        = std::make_unique<UpdateManagerLocalApplicationsFilter>(world.remote.get(), world.settings.get(), &capabilities, Build::Version);
    manager = std::make_unique<UpdateManager>(UpdateManager::Builds { world.remote.get(), world.local.get(), world.feed.get() },
        UpdateManager::Run { &world.progress, &world.pendingActions, &world.notifications, &world.statistics, [this] { ++quits; } },
        world.settings.get(), decider.get(), nullptr);
    // A direct connection runs the lambda in the emitting thread, without an event loop; that is
    // why the list needs the mutex.
    QObject::connect(
        manager.get(), &UpdateManager::onStatusChange, manager.get(),
        [this](const QJsonObject& status) {
            QMutexLocker locker(&m_statusMutex);
            m_statuses << status;
        },
        Qt::DirectConnection);
    return valueResult();
}

// Gives one item for each entry of the chain file, or an empty list as soon as a step fails.
QList<RemoteFeedItem> SelfUpdateWorld::publishSelfBuilds(const QStringList& builds, const QJsonObject& base)
{
    const QString root = world.publisher.rootPath();
    const Result<void> made = LocalPublisher::demoChain(root, world.publisher.url(QString()).toString(), "Ambrel", builds);
    if (!made.ok)
        return {};
    QFile chain(root + "/demo-chain.json");
    if (!chain.open(QIODevice::ReadOnly))
        return {};
    QJsonObject feed = base.isEmpty() ? world.demoFeedWith(QString(), [](QJsonObject&) {}) : base;
    QJsonArray entries = feed.value("entries").toArray();
    QList<RemoteFeedItem> items;
    for (const QJsonValue& entry : QJsonDocument::fromJson(chain.readAll()).object().value("entries").toArray()) {
        entries.append(entry);
        items << RemoteFeedItem(entry.toObject());
    }
    feed.insert("entries", entries);
    if (!world.publishFeed(feed).ok)
        return {};
    return items;
}

bool SelfUpdateWorld::offerNewerBuild(const QJsonObject& base)
{
    // A failed publish gives an empty list, so comparing the size with 2 covers failures too.
    if (publishSelfBuilds({ "1.17.100", NEWER }, base).size() != 2)
        return false;
    world.refreshModel();
    return waitUntil([this] { return manager->hasUpdate(); }, 30000);
}

bool SelfUpdateWorld::waitForWorkers()
{
    return waitUntil([] { return WorkerThread::runningTasks() == 0; }, 120000) && world.waitUntilIdle();
}

bool SelfUpdateWorld::waitForRunEnd()
{
    // The flag is polled only after the workers have ended, with 30 seconds of its own.
    return waitForWorkers() && waitUntil([this] { return !manager->getStatus().value("updateRunning").toBool(); }, 30000);
}

bool SelfUpdateWorld::requested(const QString& path) const
{
    for (const QJsonValue& request : world.publisher.requests()) {
        if (request.toObject().value("path").toString() == path)
            return true;
    }
    return false;
}

QList<QJsonObject> SelfUpdateWorld::statuses() const
{
    QMutexLocker locker(&m_statusMutex);
    return m_statuses;
}

QString SelfUpdateWorld::capturedOutput() const
{
    // QDir sorts by name, so this returns the first file by name that opens, and an empty string
    // when there is none.
    for (const QString& name : QDir(logs.path()).entryList({ "*-stdout.txt" }, QDir::Files)) {
        QFile file(QDir(logs.path()).filePath(name));
        if (file.open(QIODevice::ReadOnly))
            return QString::fromUtf8(file.readAll());
    }
    return QString();
}

QString SelfUpdateWorld::selfBuildDir(const QString& build) const { return world.channelDir("Ambrel", "self") + "/" + build; }
