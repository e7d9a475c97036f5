/*
 * Checks how a project source tells a new search result from an unchanged one, stores it and
 * announces it, and how the cache holds one entry for a path. The scripted source runs each
 * comparing search on a worker and waits for the outcome, so a test reads the stored list only
 * after the worker has decided. Announcements are recorded over a queued connection and appear
 * only once the main thread has processed events. The numbered searches skip the comparison and
 * serve to nest one publication inside another.
 */
#include "toolconfig/ProjectSource.h"
#include "toolconfig/ProjectCache.h"

#include "foundation/WorkerThread.h"

#include "support/MessageRecorder.h"
#include "support/TestSupport.h"

#include <QAtomicInt>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Name and time decide every field, so two calls with the same arguments give equal projects, and
// another time alone gives an unequal one.
Project project(const QString& name, qint64 time = 1000)
{
    return Project(name, "/work/" + name, "~/" + name, QString(), QDateTime::fromMSecsSinceEpoch(time, Qt::UTC));
}

// A source whose searches return what the test hands them, each on a worker
// thread of its own, as real sources search.
class ScriptedSource : public ProjectSource {
public:
    ScriptedSource()
        : ProjectSource(nullptr)
    {
    }

    void setModel(const ApplicationManagerModel&) override { }
    void forcedSearch() override { search({}, API_CALL); }

    // Runs one search to its end; returns whether it published.
    bool search(const QList<Project>& result, ProjectsUpdateReason reason)
    {
        // -1 stands for a search still running; the worker stores 1 for published or 0 for
        // unchanged, so any value from 0 up ends the wait. The release store pairs with the
        // acquire load, which makes the worker's earlier writes visible here.
        QAtomicInt outcome(-1);
        WorkerThread::runInThread([&] { outcome.storeRelease(publishIfChanged(result, reason) ? 1 : 0); });
        EXPECT_TRUE(waitUntil([&] { return outcome.loadAcquire() >= 0; }));
        return outcome.loadAcquire() == 1;
    }

    // The numbered searches of a source that compares nothing.
    quint64 startNumbered() { return startSearch(); }
    void publishNumbered(const QList<Project>& result, quint64 search) { publishSearch(result, API_CALL, search, false); }
};

// Both lists grow together, so one index in each belongs to the same announcement.
struct Announcements {
    QList<ProjectsUpdateReason> reasons;
    QList<QThread*> threads;
};

void record(ProjectSource& source, Announcements& announcements)
{
    // The application object is the context, so the queued lambda runs on the main thread although
    // the signal leaves a worker; that is why the lists need no lock. They are captured by
    // reference and must outlive the last delivery.
    QObject::connect(
        &source, &ProjectSource::projectsDetected, QCoreApplication::instance(),
        [&](ProjectsUpdateReason reason) {
            announcements.reasons << reason;
            announcements.threads << QThread::currentThread();
        },
        Qt::QueuedConnection);
}

} // namespace

TEST(ProjectSource, PublishesOnlyChangedResults)
{
    ScriptedSource source;
    Announcements announcements;
    record(source, announcements);
    MessageRecorder recorder;

    EXPECT_TRUE(source.getProjects().isEmpty());
    // An empty result equals the empty list a new source starts with, so even the first search can
    // count as unchanged.
    EXPECT_FALSE(source.search({}, LOCAL_ENTRIES_CHANGED)) << "nothing found before anything was published";

    const QList<Project> first { project("a"), project("b") };
    EXPECT_TRUE(source.search(first, REMOTE_ENTRIES_CHANGED));
    EXPECT_TRUE(waitUntil([&] { return announcements.reasons.size() == 1; }));
    EXPECT_EQ(source.getProjects(), first);

    EXPECT_FALSE(source.search({ project("a"), project("b") }, API_CALL));
    // Two messages: one from the empty search above and one from this repeat, whose projects were
    // built anew and are equal by value only.
    EXPECT_EQ(recorder.count(QtDebugMsg, "no changes in projects"), 2);

    // The lists are compared position by position, so the same two projects in another order are a
    // change.
    const QList<Project> reordered { project("b"), project("a") };
    EXPECT_TRUE(source.search(reordered, FILE_CHANGED));
    EXPECT_TRUE(waitUntil([&] { return announcements.reasons.size() == 2; }));
    EXPECT_EQ(source.getProjects(), reordered);

    EXPECT_TRUE(source.search({ project("b"), project("a", 2000) }, SETTINGS_CHANGED)) << "a changed time is a change";
    EXPECT_TRUE(waitUntil([&] { return announcements.reasons.size() == 3; }));

    // One more turn of the event loop, so that a surplus announcement would show up in the exact
    // list compared next.
    QCoreApplication::processEvents();
    EXPECT_EQ(announcements.reasons, (QList<ProjectsUpdateReason> { REMOTE_ENTRIES_CHANGED, FILE_CHANGED, SETTINGS_CHANGED }));
    for (QThread* thread : announcements.threads)
        EXPECT_EQ(thread, QThread::currentThread());
}

TEST(ProjectSource, ACopyTakenStaysAsItWas)
{
    ScriptedSource source;
    source.search({ project("a") }, API_CALL);
    // Held by value: the next publication has to replace the source's list without altering one
    // already handed out.
    const QList<Project> held = source.getProjects();
    source.search({ project("b"), project("c") }, API_CALL);
    EXPECT_EQ(held, QList<Project> { project("a") });
    EXPECT_EQ(source.getProjects().size(), 2);
}

// A receiver may wait for another search's publication: the announcement
// leaves after the publication's lock.
TEST(ProjectSource, AReceiverMayWaitForTheNextSearchToPublish)
{
    ScriptedSource source;
    const quint64 first = source.startNumbered();
    const quint64 second = source.startNumbered();
    bool secondPublished = false;
    // With a direct connection the lambda runs on the publishing thread: first on the main thread,
    // inside publishNumbered(), then on the worker, where it returns at once and so does not nest
    // again.
    QObject::connect(
        &source, &ProjectSource::projectsDetected, &source,
        [&] {
            // The second announcement comes on the worker.
            if (QThread::currentThread() != qApp->thread())
                return;
            // The flag is shared with the worker, which can therefore still set it after this
            // receiver has stopped waiting.
            const auto done = std::make_shared<QAtomicInt>(0);
            WorkerThread::runInThread([&source, second, done] {
                source.publishNumbered({ project("b") }, second);
                done->storeRelease(1);
            });
            secondPublished = waitUntil([&] { return done->loadAcquire() == 1; });
        },
        Qt::DirectConnection);
    source.publishNumbered({ project("a") }, first);
    EXPECT_TRUE(secondPublished);
    // The nested publication finished last, so its list must stay once the outer call returns.
    EXPECT_EQ(source.getProjects(), QList<Project> { project("b") });
    // The worker sets its flag before its task has ended, and the task refers to the local source,
    // so the test waits for the task itself.
    EXPECT_TRUE(waitUntil([] { return WorkerThread::runningTasks() == 0; }));
}

TEST(ProjectSource, ReasonTexts)
{
    // Plain numbers instead of enumerators also pin the order of the enum; 7 gets the same text as
    // 6.
    const struct {
        int reason;
        const char* text;
    } rows[] = {
        { 0, "local entries changed" },
        { 1, "remote entries changed" },
        { 2, "local and remote entries changed" },
        { 3, "api call" },
        { 4, "file changed" },
        { 5, "settings changed" },
        { 6, "no reason" },
        { 7, "no reason" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(ProjectSource::reasonString(static_cast<ProjectsUpdateReason>(row.reason)), row.text) << row.reason;
}

TEST(ProjectCache, EntriesAreReplacedWhole)
{
    ProjectCache cache;
    const QString path = "/home/u/.config/Halvorn/Tool/options/recentProjects.xml";
    // An unknown path gives an empty list and a null time, so only cached() tells it from a known
    // path without projects.
    EXPECT_FALSE(cache.cached(path));
    EXPECT_TRUE(cache.getProjects(path).isEmpty());
    EXPECT_TRUE(cache.lastModified(path).isNull());

    const QDateTime t1 = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
    const QDateTime t2 = QDateTime::fromMSecsSinceEpoch(2000, Qt::UTC);
    cache.update(path, ProjectCacheItem({ project("a"), project("b") }, t1));
    EXPECT_TRUE(cache.cached(path));
    EXPECT_EQ(cache.getProjects(path), (QList<Project> { project("a"), project("b") }));
    EXPECT_EQ(cache.lastModified(path), t1);

    cache.update(path, ProjectCacheItem({ project("c") }, t2));
    EXPECT_EQ(cache.getProjects(path), QList<Project> { project("c") });
    EXPECT_EQ(cache.lastModified(path), t2);
    // Paths are compared as text, so a trailing slash makes another key.
    EXPECT_FALSE(cache.cached(path + "/"));

    EXPECT_EQ(ProjectCacheItem({ project("a") }, t1), ProjectCacheItem({ project("a") }, t1));
    EXPECT_NE(ProjectCacheItem({ project("a") }, t1), ProjectCacheItem({ project("a") }, t2));
    EXPECT_NE(ProjectCacheItem({ project("a"), project("b") }, t1), ProjectCacheItem({ project("b"), project("a") }, t1));
}
