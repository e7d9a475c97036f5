/*
 * Checks how ProgressManager folds its actions into one JSON total, when it sends that total, and
 * how cancelling reaches the actions. The fixture owns the manager, records each emitted total and
 * keeps the action handles, so a test creates actions, changes them, calls
 * calculateTotalProgress() and reads the last record. Destroying a handle ends its action, and the
 * next computation still lists it before dropping it. The last two tests bring in worker threads,
 * to check distinct ids and that receivers are not called under the manager's lock.
 */
#include "foundation/ProgressManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QSignalSpy>

#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The timer interval is far beyond any test's run time, so every computation
// here is one the test asked for.
constexpr int kNeverTicks = 3600 * 1000;

// Members are destroyed in reverse order, so the handles go before the manager that created their
// actions. Keep the manager declared first.
class ProgressManagerTest : public ::testing::Test {
protected:
    ProgressManagerTest()
    {
        // Connected without a receiver object, so the lambda runs directly in the thread that
        // emits and the record is there as soon as a computation returns.
        QObject::connect(&manager, &ProgressManager::progressUpdate, [this](const QJsonObject& progress) { emitted.push_back(progress); });
    }

    // The fixture owns the returned action. The pointer dangles after handles.clear(), which tests
    // use to end their actions.
    ActionProgress* create(const QString& name, ActionProgress::ProgressType type, bool cancelable = true)
    {
        ActionProgress* progress = manager.createProgress(name, type, cancelable);
        handles.emplace_back(progress);
        return progress;
    }

    // Delivers the queued per-creation computations and cancel events.
    void flush() { QCoreApplication::processEvents(); }

    // An empty object stands in when nothing was emitted; its fields read as "", 0 or false, so
    // checks fail instead of reading past an empty vector.
    QJsonObject last() const { return emitted.empty() ? QJsonObject() : emitted.back(); }

    ProgressManager manager { nullptr, kNeverTicks };
    std::vector<QJsonObject> emitted;
    std::vector<std::unique_ptr<ActionProgress>> handles;
};

TEST_F(ProgressManagerTest, NothingIsEmittedWhileNoActionExists)
{
    // Without actions the total is HIDDEN, which equals the state the manager starts from, so
    // there is no change to send.
    manager.calculateTotalProgress();
    manager.calculateTotalProgress();
    flush();
    EXPECT_TRUE(emitted.empty());
}

TEST_F(ProgressManagerTest, TwoNormalActionsCombineIntoOneTotal)
{
    ActionProgress* first = create("Installing A", ActionProgress::NORMAL);
    ActionProgress* second = create("Installing B", ActionProgress::NORMAL, false);
    // Numbering starts at 0 because the fixture builds a fresh manager for each test.
    EXPECT_EQ(first->id(), "active-progress-0");
    EXPECT_EQ(second->id(), "active-progress-1");
    first->totalSteps(100);
    first->advance(25);
    second->totalSteps(100);
    second->advance(50);
    manager.calculateTotalProgress();

    const QJsonObject total = last();
    EXPECT_EQ(total["id"].toString(), "__KILL_ALL__");
    // The total takes the first action's name and counts the others.
    EXPECT_EQ(total["name"].toString(), "Installing A (+1 more)");
    EXPECT_EQ(total["tooltip"].toString(), "Installing A (25%)<br/>Installing B (50%)");
    // Steps are summed across both actions: 25 + 50 = 75 done, out of 100 + 100 = 200.
    EXPECT_EQ(total["current"].toDouble(), 75);
    EXPECT_EQ(total["all"].toDouble(), 200);
    EXPECT_EQ(total["type"].toString(), "NORMAL");
    // True although the second action was created as not cancelable; its own row below still says
    // false.
    EXPECT_TRUE(total["cancelable"].toBool());
    EXPECT_FALSE(total["inferiorProgressActive"].toBool());
    EXPECT_EQ(total["error"].toString(), "");
    EXPECT_EQ(total.size(), 11); // ten record keys plus "subprogress"

    const QJsonArray items = total["subprogress"].toArray();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[1].toObject()["id"].toString(), "active-progress-1");
    EXPECT_EQ(items[1].toObject()["name"].toString(), "Installing B");
    EXPECT_EQ(items[1].toObject()["current"].toDouble(), 50);
    EXPECT_EQ(items[1].toObject()["all"].toDouble(), 100);
    EXPECT_FALSE(items[1].toObject()["cancelable"].toBool());
}

TEST_F(ProgressManagerTest, AnUnchangedTotalIsNotSentAgain)
{
    create("Waiting", ActionProgress::NORMAL); // no step done: the estimate stays 0
    manager.calculateTotalProgress();
    manager.calculateTotalProgress();
    EXPECT_EQ(emitted.size(), 1u);
}

// One row of the single-action table: the steps to apply, then the total they must give.
struct SingleCase {
    const char* label;
    ActionProgress::ProgressType type;
    qint64 total;
    qint64 advance;
    qint64 lowerTotalTo; // 0: keep
    // "HIDDEN" means that no total may be sent at all; the expected values after it are then not
    // read.
    const char* expectedType;
    double current;
    double all;
    // A negative value skips the check, as the "normal" row does: its estimate for an unfinished
    // action is not fixed by the step counts.
    double time;
    bool inferiorActive;
    const char* expectedName;
};

class ProgressManagerSingleTest : public ProgressManagerTest, public ::testing::WithParamInterface<SingleCase> { };

TEST_P(ProgressManagerSingleTest, OneActionGivesItsTotal)
{
    const SingleCase& c = GetParam();
    ActionProgress* progress = create("Task", c.type);
    progress->totalSteps(c.total);
    progress->advance(c.advance);
    // Lowered after advancing on purpose. Set earlier, the smaller total would clamp the advance,
    // and current could not end up above it.
    if (c.lowerTotalTo > 0)
        progress->totalSteps(c.lowerTotalTo);
    manager.calculateTotalProgress();

    if (QString(c.expectedType) == "HIDDEN") {
        EXPECT_TRUE(emitted.empty()) << c.label; // HIDDEN after the initial HIDDEN total
        return;
    }
    const QJsonObject total = last();
    EXPECT_EQ(total["type"].toString(), c.expectedType) << c.label;
    EXPECT_EQ(total["name"].toString(), c.expectedName) << c.label;
    EXPECT_EQ(total["current"].toDouble(), c.current) << c.label;
    EXPECT_EQ(total["all"].toDouble(), c.all) << c.label;
    if (c.time >= 0) {
        EXPECT_EQ(total["time"].toDouble(), c.time) << c.label;
    }
    EXPECT_EQ(total["inferiorProgressActive"].toBool(), c.inferiorActive) << c.label;
    // One action gives no tooltip, even when it has steps; the lines appear once there are two.
    EXPECT_EQ(total["tooltip"].toString(), "") << c.label;
    // The action keeps its own row even where the total's name is empty, as for INFERIOR.
    EXPECT_EQ(total["subprogress"].toArray().size(), 1) << c.label;
}

// The numbers show what each type adds. NORMAL adds its own steps, so 50 of 200 stays 50 of 200,
// and advancing 50 on a total of 10 gives 10 of 10. INDETERMINATE reads 0 of 1 whatever its steps.
// A running INFERIOR action reads 1 of 1 with an empty name, and a complete one hides the total
// just as a HIDDEN action does.
INSTANTIATE_TEST_SUITE_P(Cases, ProgressManagerSingleTest,
    ::testing::Values(SingleCase { "normal", ActionProgress::NORMAL, 200, 50, 0, "NORMAL", 50, 200, -1, false, "Task" },
        SingleCase { "advance clamps at total", ActionProgress::NORMAL, 10, 50, 0, "NORMAL", 10, 10, 0, false, "Task" },
        // current above a lowered total adds nothing to the sums
        SingleCase { "current above total", ActionProgress::NORMAL, 100, 50, 10, "NORMAL", 0, 0, 0, false, "Task" },
        SingleCase { "indeterminate", ActionProgress::INDETERMINATE, 100, 30, 0, "INDETERMINATE", 0, 1, 0, false, "Task" },
        SingleCase { "inferior running", ActionProgress::INFERIOR, 100, 30, 0, "INFERIOR", 1, 1, 1, true, "" },
        SingleCase { "inferior complete", ActionProgress::INFERIOR, 100, 100, 0, "HIDDEN", 0, 0, 0, false, "" },
        SingleCase { "hidden", ActionProgress::HIDDEN, 100, 30, 0, "HIDDEN", 0, 0, 0, false, "" }));

TEST_F(ProgressManagerTest, PercentageAboveTotalShowsHundredInTheTooltip)
{
    ActionProgress* over = create("Over", ActionProgress::NORMAL);
    over->totalSteps(100);
    over->advance(50);
    // Leaves 50 steps done out of 10, which would be 500% without the cap.
    over->totalSteps(10);
    // A second action is needed because a lone one has an empty tooltip.
    create("Other", ActionProgress::NORMAL);
    manager.calculateTotalProgress();
    EXPECT_EQ(last()["name"].toString(), "Over (+1 more)");
    EXPECT_EQ(last()["tooltip"].toString(), "Over (100%)<br/>Other (0%)");
}

TEST_F(ProgressManagerTest, AnErrorReachesTheTotalAfterItsActionEnded)
{
    ActionProgress* failing = create("Downloading", ActionProgress::NORMAL);
    failing->error("Connection timeout");
    handles.clear(); // the action ends before the first computation

    manager.calculateTotalProgress();
    // Type HIDDEN matches the starting state, so it is the error that makes this total worth
    // sending. The computation queued by create() has not run, as flush() comes later.
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(last()["error"].toString(), "Connection timeout");
    EXPECT_EQ(last()["type"].toString(), "HIDDEN"); // finished NORMAL actions are not counted
    const QJsonArray items = last()["subprogress"].toArray();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].toObject()["error"].toString(), "Connection timeout");

    // Now the list is empty: the final total carries the error once more, and
    // the hidden totals after it are not sent.
    manager.calculateTotalProgress();
    manager.calculateTotalProgress();
    flush();
    // Three computations and a flush give two records: the one listing the ended action and the
    // one for the empty list.
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(last()["error"].toString(), "Connection timeout");
    EXPECT_EQ(last()["current"].toDouble(), 1);
}

TEST_F(ProgressManagerTest, TheEmptyTotalCarriesTheLastErrorOnce)
{
    ActionProgress* failing = create("Downloading", ActionProgress::NORMAL);
    failing->totalSteps(10);
    failing->advance(5);
    // Sends an ordinary total of 5 of 10 first, so the error arrives as a change to an action
    // already reported.
    manager.calculateTotalProgress();
    failing->error("Disk full");
    handles.clear();
    manager.calculateTotalProgress(); // lists the finished action, then drops it
    manager.calculateTotalProgress(); // empty list

    const QJsonObject final = last();
    EXPECT_EQ(final["type"].toString(), "HIDDEN");
    EXPECT_EQ(final["error"].toString(), "Disk full");
    // The empty total reads 1 of 1, not the 5 of 10 at which the action stopped.
    EXPECT_EQ(final["current"].toDouble(), 1);
    EXPECT_EQ(final["all"].toDouble(), 1);
    EXPECT_TRUE(final["cancelable"].toBool());
    EXPECT_TRUE(final["subprogress"].toArray().isEmpty());

    const size_t count = emitted.size();
    create("Next", ActionProgress::NORMAL);
    manager.calculateTotalProgress();
    ASSERT_EQ(emitted.size(), count + 1);
    // The old error went out with the empty total and must not stick to an action started later.
    EXPECT_EQ(last()["error"].toString(), "");
}

// An action's own error reaches the page for its row even when the total
// looks the same: its last error may be an older action's, listed later.
TEST_F(ProgressManagerTest, AnActionsErrorIsSentEvenWhenTheTotalStaysTheSame)
{
    // INDETERMINATE actions give a fixed 0 of 1 and no running estimate, so errors are the one
    // thing that changes between the two computations.
    ActionProgress* install = create("Checking for updates", ActionProgress::INDETERMINATE);
    ActionProgress* fetch = create("Updating", ActionProgress::INDETERMINATE);
    fetch->error("Cannot connect to server.");
    manager.calculateTotalProgress();
    const size_t count = emitted.size();
    ASSERT_EQ(last()["error"].toString(), "Cannot connect to server.");

    install->error("Could not reach the download server 127.0.0.1:9: connection refused");
    manager.calculateTotalProgress();
    // Comparing the total's own fields would find no difference here; the changed row has to
    // trigger the signal.
    ASSERT_EQ(emitted.size(), count + 1);
    // The total keeps the error of the action listed later, although the first action's error is
    // the more recent one.
    EXPECT_EQ(last()["error"].toString(), "Cannot connect to server.");
    const QJsonArray items = last()["subprogress"].toArray();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]["id"].toString(), install->id());
    EXPECT_EQ(items[0]["error"].toString(), "Could not reach the download server 127.0.0.1:9: connection refused");
}

TEST_F(ProgressManagerTest, CancelByIdAndKillAll)
{
    ActionProgress* a = create("A", ActionProgress::NORMAL, false);
    ActionProgress* b = create("B", ActionProgress::INDETERMINATE);
    ActionProgress* c = create("C", ActionProgress::HIDDEN);
    QSignalSpy aSpy(a, &ActionProgress::cancelled);
    QSignalSpy bSpy(b, &ActionProgress::cancelled);
    QSignalSpy cSpy(c, &ActionProgress::cancelled);

    manager.cancelProgress(b->id());
    // An unknown id must change nothing, as the checks below confirm.
    manager.cancelProgress("active-progress-999");
    // Cancel events are queued, so the actions' state is meaningful after they have been
    // delivered.
    flush();
    EXPECT_FALSE(a->isCancelled());
    EXPECT_TRUE(b->isCancelled());
    EXPECT_FALSE(c->isCancelled());
    EXPECT_EQ(bSpy.count(), 1);

    manager.cancelProgress(ProgressManager::KILL_ALL);
    flush();
    // Repeated to show that cancelling happens once per action: the second round adds no signal,
    // and the action cancelled by id still counts 1.
    manager.cancelProgress(ProgressManager::KILL_ALL);
    flush();
    EXPECT_TRUE(a->isCancelled()); // not cancelable, stopped all the same
    EXPECT_TRUE(c->isCancelled());
    EXPECT_EQ(aSpy.count(), 1);
    EXPECT_EQ(bSpy.count(), 1);
    EXPECT_EQ(cSpy.count(), 1);
}

TEST_F(ProgressManagerTest, ProgressesFromWorkerThreadsGetDistinctIdsAndCount)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25;
    std::vector<std::unique_ptr<QThread>> threads;
    // Sized up front for all 100 ids, so the threads write without a lock and nothing is
    // reallocated. Thread 2 with i = 3 writes slot 2 * 25 + 3 = 53, which no other thread touches.
    std::vector<QString> ids(kThreads * kPerThread);
    create("Main", ActionProgress::NORMAL); // keeps a NORMAL total until the workers are done
    manager.calculateTotalProgress();
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied because the loop goes on changing it. The rest is captured
        // by reference, which holds since the test waits below for the threads to finish.
        threads.emplace_back(QThread::create([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                std::unique_ptr<ActionProgress> progress(manager.createProgress("Worker", ActionProgress::NORMAL, true));
                progress->totalSteps(1000);
                // Ten advances of 100 reach the total of 1000, so the action is complete before
                // its handle is destroyed at the end of the iteration.
                for (int k = 0; k < 10; ++k)
                    progress->advance(100);
                progress->update("Worker done", true);
                ids[t * kPerThread + i] = progress->id();
            }
        }));
        threads.back()->start();
    }
    // Computing while the workers create, advance and end actions makes the manager's list change
    // between and during computations.
    while (!std::all_of(threads.begin(), threads.end(), [](const std::unique_ptr<QThread>& t) { return t->isFinished(); })) {
        manager.calculateTotalProgress();
        QThread::msleep(1);
    }
    std::sort(ids.begin(), ids.end());
    // std::unique finds just adjacent duplicates, hence the sort; it returns the end when all ids
    // differ.
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
    handles.clear();
    // Two computations are needed: the first still lists the ended actions and drops them, the
    // second sees an empty list.
    manager.calculateTotalProgress();
    manager.calculateTotalProgress();
    EXPECT_EQ(last()["type"].toString(), "HIDDEN");
}

// The total and the cancel events go out without the manager's lock held: a
// receiver that waits for a worker starting an action does not wait forever.
TEST_F(ProgressManagerTest, ReceiversMayWaitForWorkersThatStartActions)
{
    create("Installing A", ActionProgress::NORMAL);
    const auto workerStartsAnAction = [this] {
        // Shared with the thread, so the slot still exists if a blocked worker stores its action
        // after this lambda has returned.
        const auto started = std::make_shared<std::unique_ptr<ActionProgress>>();
        std::unique_ptr<QThread> worker(
            QThread::create([this, started] { started->reset(manager.createProgress("Installing B", ActionProgress::NORMAL, true)); }));
        worker->start();
        // Bounded only so that a lock held by the emitter fails the test
        // instead of hanging it; a blocked worker is left to end on its own.
        const bool returned = worker->wait(30000);
        // Gives up ownership on a timeout, because a QThread must not be deleted while it is still
        // running.
        if (!returned)
            worker.release();
        return returned;
    };
    // Both flags start false, so the test also fails if a signal is never emitted.
    bool totalReceiverGotThrough = false;
    bool cancelReceiverGotThrough = false;
    // The connection is kept so that it can be cut before the cancel part, which leaves the two
    // receivers tested separately.
    const QMetaObject::Connection total = QObject::connect(
        &manager, &ProgressManager::progressUpdate, [&](const QJsonObject&) { totalReceiverGotThrough = workerStartsAnAction(); });
    manager.calculateTotalProgress();
    QObject::disconnect(total);
    // Runs inside cancelProgress() like the receiver above inside its computation, and starts no
    // further workers once one has got through.
    QObject::connect(&manager, &ProgressManager::cancelProgressEvent, [&](const QString&) {
        if (!cancelReceiverGotThrough)
            cancelReceiverGotThrough = workerStartsAnAction();
    });
    manager.cancelProgress(ProgressManager::KILL_ALL);
    EXPECT_TRUE(totalReceiverGotThrough);
    EXPECT_TRUE(cancelReceiverGotThrough);
}

} // namespace
