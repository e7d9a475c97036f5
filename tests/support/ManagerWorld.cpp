/*
 * Sets up a complete application manager over a temporary folder and a local HTTP publisher, then
 * lets a test drive it and see what came of it. New feeds go into the publisher's served folder;
 * refreshModel() pulls them in on a worker, and the lookups read the rebuilt model while other
 * helpers read the channel folders on disk. Recorders collect messages, statistics and hook calls
 * under mutexes, as these may come from workers. start() has to succeed before the helpers that
 * use the publisher, feed or manager. Waits also run posted events, so they belong on the thread
 * that owns the world.
 */
#include "support/ManagerWorld.h"

#include "desktop/SettingsSeams.h"
#include "feeds/RemoteFeedItem.h"
#include "foundation/PublisherServices.h"
#include "foundation/WorkerThread.h"
#include "support/IdleUpdateManager.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QThread>

namespace {

// The program trusts the root that this build made.
QString buildKeys() { return QStringLiteral(AMBREL_BINARY_DIR "/feed-keys"); }

// Must stay equal to LocalPublisher::PUBLIC_FEED: publishFeed() replaces the demo feed only when
// both name the same path.
const QString PUBLIC_FEED = QStringLiteral("/ambrel/feeds/v1/public-feed.feed.xz.signed");

} // namespace

void RecordingNotifications::showInfoMessage(const QString& text)
{
    QMutexLocker locker(&m_mutex);
    m_infos << text;
}

void RecordingNotifications::showErrorMessage(const QString& text)
{
    QMutexLocker locker(&m_mutex);
    m_errors << text;
}

QStringList RecordingNotifications::infos() const
{
    // The copy is taken under the lock, so a test can walk through it while workers go on adding.
    QMutexLocker locker(&m_mutex);
    return m_infos;
}

QStringList RecordingNotifications::errors() const
{
    QMutexLocker locker(&m_mutex);
    return m_errors;
}

QStringList RecordingStatistics::events() const
{
    QMutexLocker locker(&m_mutex);
    return m_events;
}

void RecordingStatistics::recordToolEvent(const QString& eventId, const QString& applicationType, const QJsonObject& data)
{
    QMutexLocker locker(&m_mutex);
    // Compact JSON has its keys in sorted order and no line breaks, so a test can compare with a
    // fixed string. Event "install" for "demo-ide" with a build of 1.2 gives: install demo-ide
    // {"build":"1.2"}
    m_events << eventId + " " + applicationType + " " + QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact));
}

// The log and mutex are borrowed and have to outlive the handler. ManagerWorld declares both
// before its handlers, so they are made first and destroyed last.
RecordingHandler::RecordingHandler(const QString& name, QStringList* log, QMutex* mutex)
    : m_name(name)
    , m_log(log)
    , m_mutex(mutex)
{
}

Result<void> RecordingHandler::record(const char* hook, const LocalFeedItem& item, const QString& detail)
{
    QMutexLocker locker(m_mutex);
    QString line = m_name + " " + hook + " " + item.getApplicationType() + " " + item.getChannelId();
    if (!detail.isEmpty())
        line += " " + detail;
    // Logged before failure is looked at, so a hook told to fail still shows that it was called.
    m_log->append(line);
    if (!failure.isEmpty())
        return errorResult(failure);
    return valueResult();
}

// The returned function holds this object's address, so the counters must outlive the runner and
// the tasks it started.
ApplicationManagerModelSignals::Runner CountingWorkers::runner()
{
    return [this](const std::function<void()>& task) {
        // Counted by the caller before the hand-over. Counted inside the worker, a task not yet
        // running would be invisible and a wait could end too early.
        ++m_started;
        // The task is captured by copy, since the reference passed in may be gone when the worker
        // gets to it.
        WorkerThread::runInThread([this, task]() {
            task();
            ++m_finished;
        });
    };
}

// The time limit holds for each round, not for the whole call; false means that the counts did not
// meet within one round.
bool CountingWorkers::waitUntilIdle()
{
    // A task may queue signals that start more tasks: idle only once the
    // queue is drained and nothing new has started.
    for (;;) {
        // The manager starts workers of its own too (rollback, uninstall, purge).
        if (!waitUntil([this] { return m_finished.load() == m_started.load() && WorkerThread::runningTasks() == 0; }, 60000))
            return false;
        // Comparing with this earlier count catches short tasks too. If 5 were started and an
        // event below starts a sixth that ends at once, the counts match again at 6, but 6 is not
        // 5 and the loop goes round again.
        const int before = m_started.load();
        QCoreApplication::processEvents();
        // processEvents() alone does not carry out deleteLater() requests outside an event loop,
        // so they are sent by hand. The destructors may post events of their own, which the second
        // processEvents() delivers.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        if (m_started.load() == before && m_finished.load() == before && WorkerThread::runningTasks() == 0)
            return true;
    }
}

ManagerWorld::ManagerWorld()
{
    // Set before the rest of the stack is made, so that whatever reads these variables meets the
    // temporary folder and not the home of the user running the tests.
    environment.set("HOME", dir.filePath("home").toUtf8());
    environment.set("XDG_DATA_HOME", dir.filePath("home/.local/share").toUtf8());
    // A folder that is not created here, which keeps desktop entries installed on the machine out
    // of the search.
    environment.set("XDG_DATA_DIRS", dir.filePath("nowhere").toUtf8());
    environment.set("XDG_CONFIG_HOME", dir.filePath("home/.config").toUtf8());
    QDir().mkpath(dir.filePath("home"));
    // Made here and not in start(), so a test can change settings, such as the rollback depth,
    // before the manager exists.
    settings = std::make_unique<SettingsManager>(dir.filePath("settings/.settings.json"), nullptr, desktopSettingsSeams(&secrets));
    settings->updateSettings([this](SelfSettings& s) { s.setApplicationInstallDirectory(dir.filePath("root")); });
}

ManagerWorld::~ManagerWorld()
{
    // A worker still running when the world goes would post to, or read,
    // objects freed here; what it posted would reach a later test.
    waitUntilAllTasksEnded();
    // The manager goes before the parts it was given as plain pointers, the update manager among
    // them. The second wait lets work set off by this teardown end while the other members still
    // live.
    manager.reset();
    updateManager.reset();
    waitUntilAllTasksEnded();
}

void ManagerWorld::waitUntilAllTasksEnded()
{
    // Ten rounds of the bounded wait: a busy machine under the sanitizers
    // may take minutes for an install, never this long.
    for (int round = 0; round < 10; ++round) {
        if (waitUntilNoTaskRuns())
            return;
    }
    // qFatal ends the process. Returning would let the destructor free members under the running
    // worker.
    qFatal("A worker task still runs as the manager world ends");
}

// The order matters: the server's address is known only once it runs, the environment carries that
// address before the remote side is built, and each later object takes pointers to earlier ones.
// Objects a test supplies, such as osLinks or firstHandlers, must be set beforehand and outlive
// the manager.
Result<void> ManagerWorld::start()
{
    if (!publisher.start(buildKeys()))
        return errorResult(publisher.errorText());
    const QByteArray server = publisher.url(QString()).toString().toUtf8();
    environment.set(PublisherServices::DOWNLOAD_SERVER_VARIABLE, server);
    environment.set(PublisherServices::INTERNAL_FEED_SERVER_VARIABLE, server);

    // The root comes from the same folder as the key that signs the feeds, so what publishFeed()
    // serves can be verified against it.
    const Result<SignatureManager*> created = SignatureManager::create(buildKeys() + QStringLiteral("/root.crt"), nullptr);
    if (!created.ok)
        return errorResult(created.error);
    // From here on the world owns the object behind the plain pointer in the result.
    signatureManager.reset(created.value);
    remote = std::make_unique<RemoteApplications>(signatureManager.get(), QStringLiteral("test-user"), &progress, settings.get(), nullptr);
    feed = std::make_unique<LocalApplicationsFeed>(settings.get(), nullptr);
    detected = std::make_unique<DetectedApplicationsFeed>(remote.get());
    local = std::make_unique<LocalApplications>(
        feed.get(), detected.get(), settings.get(), &channelSettingsManager, &statistics, &pendingActions);
    activeHandler = std::make_unique<LocalApplicationsActiveHandler>(&channelSettingsManager, &histories);
    builder = std::make_unique<ApplicationManagerModelBuilder>(settings.get(), &channelSettingsManager, &histories);
    // Chosen once for the facade, the model signals and the manager, so that they agree on the
    // recent projects.
    ProjectsManager* projectList = projectsManager != nullptr ? projectsManager : &projects;
    facade = std::make_unique<ApplicationManagerModelHolderFacade>(&holder, local.get(), remote.get(), builder.get(), &filters,
        &channelSettingsManager, projectList, QList<SettingsModelSectionProvider*>(), nullptr);
    // Passing workers.runner() is what makes the signals' tasks countable; without it
    // CountingWorkers would have nothing of theirs to count.
    modelSignals = std::make_unique<ApplicationManagerModelSignals>(local.get(), remote.get(), facade.get(), &diskSize, projectList,
        &channelSettingsManager, nullptr, ApplicationManagerModelSignals::Clock(), workers.runner());
    parts = {};
    parts.modelSignals = modelSignals.get();
    parts.localApplications = local.get();
    parts.remoteApplications = remote.get();
    parts.projectsManager = projectList;
    parts.modelHolder = &holder;
    parts.diskSize = &diskSize;
    parts.notifications = &notifications;
    parts.progressManager = &progress;
    parts.pendingActions = &pendingActions;
    parts.channelSettings = &channelSettingsManager;
    parts.settingsManager = settings.get();
    if (osLinks == nullptr) {
        // The same folder that placeDetectedTool() puts its desktop entry in, under XDG_DATA_HOME
        // as set in the constructor.
        links = std::make_unique<OSLinksLinux>(dir.filePath("home/.local/share/applications"), &channelSettingsManager);
        osLinks = links.get();
    }
    parts.osLinks = osLinks;
    updateManager = std::make_unique<IdleUpdateManager>();
    parts.updateManager = updateManager.get();
    // Handlers of the test stand ahead of the two recorders in the list.
    parts.handlers = firstHandlers + QList<ApplicationHandler*> { &firstHandler, &secondHandler };
    parts.activeHandler = activeHandler.get();
    parts.sectionProviders = sectionProviders;
    parts.statistics = &statistics;
    // Made last, because both arguments are built from parts, which has to be completely filled by
    // now.
    manager = std::make_unique<ApplicationManager>(parts, ToolServices::build(parts));
    return valueResult();
}

Result<void> ManagerWorld::publishFeed(const QJsonObject& feedObject)
{
    return publisher.publishFeed(buildKeys(), PUBLIC_FEED, feedObject);
}

// Starts from a newly generated feed on each call, so edits from earlier calls do not add up.
// Needs a running publisher for its address. A failure gives an empty object; a type that matches
// no entry gives the feed unchanged.
QJsonObject ManagerWorld::demoFeedWith(const QString& type, const std::function<void(QJsonObject&)>& edit)
{
    const QString path = dir.filePath("demo-feed.json");
    const Result<QByteArray> made = LocalPublisher::runCommand({ "demo-feed", path, "--base-url", publisher.url(QString()).toString() });
    if (!made.ok)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonObject feedObject = QJsonDocument::fromJson(file.readAll()).object();
    QJsonArray entries = feedObject.value("entries").toArray();
    for (int i = 0; i < entries.size(); ++i) {
        QJsonObject entry = entries[i].toObject();
        if (entry.value("id").toString() == type) {
            edit(entry);
            // Qt's JSON values are copies, so the edited entry goes back into the array and the
            // array back into the feed; otherwise the edit would be lost.
            entries[i] = entry;
        }
    }
    feedObject.insert("entries", entries);
    return feedObject;
}

// Also republishes the public feed, replacing one a test published earlier. The model does not
// know of the tool until the next refresh.
QString ManagerWorld::placeDetectedTool(const QString& build)
{
    const QJsonObject feedObject = demoFeedWith(QStringLiteral("demo-ide"), [](QJsonObject& entry) {
        QJsonObject platform = entry.value("ostrand_platform").toObject();
        // The same code starts build.txt below: for build 1.2 that file holds DI-1.2.
        platform.insert("product_code", "DI");
        entry.insert("ostrand_platform", platform);
    });
    if (!publishFeed(feedObject).ok)
        return QString();
    // Lies beside the install directory "root", not in it, as a tool would that the manager did
    // not install.
    const QString folder = dir.filePath("opt/demo-ide");
    const QList<QPair<QString, QByteArray>> files {
        { folder + "/bin/demo-ide.sh", "#!/bin/sh\n" },
        { folder + "/build.txt", "DI-" + build.toUtf8() },
        { dir.filePath("home/.local/share/applications/demo-ide-elsewhere.desktop"),
            "[Desktop Entry]\nType=Application\nName=Demo IDE\nStartupWMClass=halvorn-demo-ide\nExec=" + folder.toUtf8()
                + "/bin/demo-ide.sh %f\n" },
    };
    for (const auto& file : files) {
        QDir().mkpath(QFileInfo(file.first).absolutePath());
        QFile out(file.first);
        if (!out.open(QIODevice::WriteOnly) || out.write(file.second) != file.second.size())
            return QString();
    }
    // New files come without the execute bit, and the desktop entry's Exec line names this script.
    // The bit is added to the permissions already there.
    QFile::setPermissions(folder + "/bin/demo-ide.sh", QFile::permissions(folder + "/bin/demo-ide.sh") | QFileDevice::ExeOwner);
    return folder;
}

Result<void> ManagerWorld::publishChain(int count)
{
    // The five builds are generated on the first call whatever count is, then reused. m_chain is
    // set only after its file was opened, so a failed call is tried afresh next time.
    if (m_chain.isEmpty()) {
        const Result<void> made = LocalPublisher::demoChain(
            publisher.rootPath(), publisher.url("").toString(), CHAIN_TOOL, { "1.1", "1.2", "1.3", "1.4", "1.5" });
        if (!made.ok)
            return errorResult(made.error);
        QFile chainFile(publisher.rootPath() + "/demo-chain.json");
        if (!chainFile.open(QIODevice::ReadOnly))
            return errorResult("no demo-chain.json");
        m_chain = QJsonDocument::fromJson(chainFile.readAll()).object();
    }
    // Works on a copy, so m_chain keeps its full list and a later call can publish more builds.
    // With count 2 the feed holds entries 0 and 1. Keep count at 5 or below: past the end, at(i)
    // gives an undefined value and not a build.
    QJsonObject feedObject = m_chain;
    QJsonArray entries;
    for (int i = 0; i < count; ++i)
        entries.append(m_chain.value("entries").toArray().at(i));
    feedObject.insert("entries", entries);
    return publishFeed(feedObject);
}

// With count 3: publish 1.1 and install it, publish 1.1 and 1.2 and update, publish up to 1.3 and
// update again. This yields three builds on disk.
bool ManagerWorld::growChain(int count)
{
    for (int published = 1; published <= count; ++published) {
        if (!publishChain(published).ok)
            return false;
        if (published == 1) {
            if (!installTool(CHAIN_TOOL, "1.1"))
                return false;
            continue;
        }
        // The update needs a model that has seen the new feed, and localTool() below takes its
        // page object from that model.
        refreshModel();
        manager->updateApplication(localTool(CHAIN_TOOL, "ch-0"));
        if (!waitUntilIdle())
            return false;
    }
    refreshModel();
    // Judged by the disk and not by the update calls, so it is also false when an older build was
    // removed on the way.
    return buildsOnDisk(CHAIN_TOOL, "ch-0").size() == count;
}

bool ManagerWorld::installTool(const QString& type, const QString& build)
{
    refreshModel();
    // Passes the same page objects that the model offers. A type or build absent from the feed
    // arrives here as an empty object.
    manager->installApplication(remoteTool(type), remoteItem(type, build));
    // The wait comes first, so the disk is looked at only after the work ended. The build's .feed
    // file counts as proof of the install.
    return waitUntilIdle() && QFileInfo::exists(channelDir(type, "ch-0") + "/" + build + "/.feed");
}

void ManagerWorld::setRollbackDepth(int depth)
{
    settings->updateSettings([depth](SelfSettings& s) {
        // The whole settings object is read, changed in one key and set again, which keeps the
        // other settings as they were.
        QJsonObject object = s.toJson();
        object.insert("channel_rollback_max_history", depth);
        s.setSettings(object);
    });
}

void ManagerWorld::refreshModel()
{
    // Shared, so that a worker slower than the wait still writes to live memory.
    const auto done = std::make_shared<std::atomic<bool>>(false);
    // Both feeds are brought up to date before the facade rebuilds the model over them. This task
    // bypasses the start counter, but waitUntilIdle() still sees it through runningTasks().
    WorkerThread::runInThread([this, done]() {
        // The tests read the model; a failed fetch keeps the feed held.
        (void)remote->updateRemoteFeed(false);
        local->updateLocalFeed();
        facade->updateModel(USER_REQUEST);
        *done = true;
    });
    // A timeout is not reported; the caller then reads the model as it stands.
    waitUntil([&done] { return done->load(); }, 60000);
    // The rebuild may have set off further tasks through the model signals, so done alone does not
    // mean quiet.
    waitUntilIdle();
}

bool ManagerWorld::waitUntilIdle()
{
    // The actions run inside the counted tasks; what they leave behind
    // (progress deletions, key releases) is posted to this thread.
    return workers.waitUntilIdle();
}

bool ManagerWorld::waitUntilNoTaskRuns()
{
    for (;;) {
        if (!waitUntilIdle() || !waitUntil([] { return WorkerThread::runningTasks() == 0; }, 60000))
            return false;
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The events just delivered may have started new tasks, so one quiet moment is not enough:
        // the state is checked again after the drain, and the loop repeats if it is not idle.
        if (WorkerThread::runningTasks() == 0 && waitUntilIdle())
            return true;
    }
}

QJsonObject ManagerWorld::remoteTool(const QString& type) const
{
    const QJsonObject current = model();
    // The first match wins, with "remote" searched before "remote_other".
    for (const char* part : { "remote", "remote_other" }) {
        for (const QJsonValue& value : current.value(part).toArray()) {
            if (value.toObject().value("application_type").toString() == type)
                return value.toObject();
        }
    }
    return {};
}

QJsonObject ManagerWorld::remoteItem(const QString& type, const QString& build) const
{
    // A missing tool gives an empty object and so an empty version list; an unknown type and an
    // unknown build both end in an empty result.
    for (const QJsonValue& value : remoteTool(type).value("versions").toArray()) {
        if (value.toObject().value("feed_item").toObject().value("build").toString() == build)
            return value.toObject();
    }
    return {};
}

QJsonObject ManagerWorld::localTool(const QString& type, const QString& channel) const
{
    const QJsonObject current = model();
    for (const char* part : { "local", "manual" }) {
        for (const QJsonValue& value : current.value(part).toArray()) {
            // For the chain tool in ch-0 the key is local-demo-chain-tool-ch-0.
            if (value.toObject().value("key").toString() == "local-" + type + "-" + channel)
                return value.toObject();
        }
    }
    return {};
}

QString ManagerWorld::channelDir(const QString& type, const QString& channel) const { return feed->getChannelDir(type, channel); }

QJsonObject ManagerWorld::channelSettings(const QString& type, const QString& channel) const
{
    // Reads the file itself and not the settings manager, so a test sees what was really saved. A
    // missing file and an empty object look the same to the caller.
    QFile file(channelDir(type, channel) + "/.channel.settings.json");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QStringList ManagerWorld::handlerLog() const
{
    QMutexLocker locker(&handlerMutex);
    return handlerEvents;
}

// Replaces the whole file without going through the settings manager. The channel folder must
// exist, as opening the file does not create it. An empty object still writes its braces and so
// counts as success.
bool ManagerWorld::writeChannelSettings(const QString& type, const QString& channel, const QJsonObject& settings) const
{
    QFile file(channelDir(type, channel) + "/.channel.settings.json");
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(settings).toJson()) > 0;
}

QStringList ManagerWorld::buildsOnDisk(const QString& type, const QString& channel) const
{
    QStringList builds;
    const QDir folder(channelDir(type, channel));
    // Sorted as text, not by version: 1.10 would come between 1.1 and 1.2. Folders without a .feed
    // file are left out.
    for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (QFileInfo::exists(folder.filePath(name + "/.feed")))
            builds << name;
    }
    return builds;
}

QStringList ManagerWorld::historyActions(const QString& type, const QString& channel) const
{
    QFile file(channelDir(type, channel) + "/.history.json");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList actions;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    // Accepts both a bare array and an object with the list under "history". An entry without an
    // action adds an empty string, so positions still match the file.
    const QJsonArray entries = document.isArray() ? document.array() : document.object().value("history").toArray();
    for (const QJsonValue& entry : entries)
        actions << entry.toObject().value("action").toString();
    return actions;
}
