/*
 * Checks how keys for pending actions are claimed, refused and released. A claim ties a key to an
 * ActionProgress, and destroying that progress frees the key; the tests wait for a release instead
 * of expecting it at once. The fixture counts the change signal, so a refused claim can be told
 * from one that altered the state. The last two tests take the global lock from a second thread:
 * the QObject it gets back is the lock, claims are refused while it exists, and they succeed again
 * after it is deleted.
 */
#include "packages/ApplicationPendingActions.h"
#include "foundation/ProgressManager.h"
#include "inventory/LocalFeedItem.h"
#include "packages/InstallItem.h"

#include "support/MessageRecorder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

// Far longer than a test runs, so the manager does not tick by itself and a test that needs the
// total asks for it by calling calculateTotalProgress.
constexpr int kNeverTicks = 3600 * 1000;

QJsonObject entry(const QString& type)
{
    return QJsonObject {
        { "id", type },
        { "version", "1.0" },
        { "package", QJsonObject { { "type", "tar.gz" }, { "command", "bin/tool.sh" } } },
    };
}

// The folder need not exist, because the keys under test contain just the type and the channel id.
// For "T" and "ch-0" it is /nonexistent/apps/T/ch-0/1.0.
LocalFeedItem installedItem(const QString& type, const QString& channelId)
{
    const QString directory = QStringLiteral("/nonexistent/apps/") + type + QLatin1Char('/') + channelId + QStringLiteral("/1.0");
    return LocalFeedItem::localApplication(entry(type), directory, directory, channelId);
}

// The manager is declared before pending because pending receives its address, and members are
// destroyed in reverse order, so the manager outlives it.
class ApplicationPendingActionsTest : public ::testing::Test {
protected:
    ApplicationPendingActionsTest()
    {
        QObject::connect(&pending, &ApplicationPendingActions::onPendingProgressChanged, [this]() { ++changes; });
    }

    // The caller owns the result. The tests put it in a unique_ptr, since ending its life is what
    // frees the keys it holds.
    ActionProgress* progress(const QString& name, bool cancelable = true)
    {
        return manager.createProgress(name, ActionProgress::NORMAL, cancelable);
    }

    bool isHeld(const QString& key) const { return pending.getPendingProgress(key).has_value(); }

    ProgressManager manager { nullptr, kNeverTicks };
    ApplicationPendingActions pending { &manager, nullptr };
    int changes = 0;
};

TEST_F(ApplicationPendingActionsTest, KeyIsHeldByOneProgressUntilItIsDestroyed)
{
    const LocalFeedItem item = installedItem("T", "ch-0");
    const QString key = QStringLiteral("local-T$$ch-0");
    EXPECT_EQ(ApplicationPendingActions::localKey(item), key);
    EXPECT_FALSE(pending.isUnderProgress(item).has_value());

    std::unique_ptr<ActionProgress> first(progress("Updating T", true));
    const std::optional<ActionProgress*> claimed = pending.subscribe(item, first.get());
    ASSERT_TRUE(claimed.has_value());
    EXPECT_EQ(*claimed, first.get());
    EXPECT_EQ(changes, 1);

    // The state is what the progress said at the claim, not what it says now.
    first->update(QStringLiteral("Renamed"), false);
    const std::optional<PendingActionState> state = pending.isUnderProgress(item);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->getProgressId(), first->id());
    EXPECT_EQ(state->getTaskName(), "Updating T");
    EXPECT_TRUE(state->isCancelable());

    std::unique_ptr<ActionProgress> second(progress("Uninstalling T"));
    {
        MessageRecorder log;
        // The refused progress stays usable: the same object claims the install key below.
        EXPECT_FALSE(pending.subscribe(item, second.get()).has_value());
        EXPECT_EQ(log.count(QtInfoMsg, QStringLiteral("startTask collision for key ") + key), 1);
    }
    EXPECT_EQ(pending.isUnderProgress(item)->getProgressId(), first->id());
    EXPECT_EQ(changes, 1);

    // An install into the channel of the same id uses a key of its own.
    const InstallItem install(item.getChannel(), item.getFeedItem(), std::nullopt);
    EXPECT_EQ(ApplicationPendingActions::installKey(install), "install-T$$ch-0");
    EXPECT_TRUE(pending.subscribe(install, second.get()).has_value());

    first.reset();
    ASSERT_TRUE(waitUntil([&] { return !isHeld(key); }));
    EXPECT_TRUE(isHeld("install-T$$ch-0"));
    // Three changes in all: the claim by first, the install claim by second and the release of
    // first. The refused claim added none.
    EXPECT_EQ(changes, 3);

    std::unique_ptr<ActionProgress> third(progress("Updating T again"));
    EXPECT_TRUE(pending.subscribe(item, third.get()).has_value());
}

TEST_F(ApplicationPendingActionsTest, CreatingSubscribeOnABusyChannelDropsItsProgress)
{
    const LocalFeedItem item = installedItem("T", "ch-1");
    // This overload creates the progress itself. On success the test takes it over, and destroying
    // it later gives the key back.
    const std::optional<ActionProgress*> first = pending.subscribe(item, QStringLiteral("Updating"), ActionProgress::NORMAL, true);
    ASSERT_TRUE(first.has_value());
    std::unique_ptr<ActionProgress> owned(*first);

    QJsonObject total;
    QObject::connect(&manager, &ProgressManager::progressUpdate, [&](const QJsonObject& progress) { total = progress; });
    const std::optional<ActionProgress*> refused = pending.subscribe(item, QStringLiteral("Removing"), ActionProgress::NORMAL, false);
    EXPECT_FALSE(refused.has_value());
    EXPECT_EQ(pending.isUnderProgress(item)->getTaskName(), "Updating");
    manager.calculateTotalProgress();
    // The refused progress still exists here, so the total counts two: one shown by name and one
    // more.
    EXPECT_EQ(total["name"].toString(), "Updating (+1 more)");

    // The refused progress is deleted later and leaves the total progress.
    EXPECT_TRUE(waitUntil([&] {
        manager.calculateTotalProgress();
        return total["name"].toString() == "Updating";
    }));
}

TEST_F(ApplicationPendingActionsTest, GlobalLockWaitsForTheLastReleaseAndRefusesEveryClaim)
{
    std::unique_ptr<ActionProgress> update(progress("Update all"));
    std::unique_ptr<ActionProgress> purge(progress("Purge"));
    ASSERT_TRUE(pending.subscribeUpdateAll(update.get()).has_value());
    ASSERT_TRUE(pending.subscribePurgeOld(purge.get()).has_value());
    EXPECT_TRUE(pending.isUnderUpdateAllProgress().has_value());
    EXPECT_TRUE(pending.isUnderPugreOldVersionsProgress().has_value());

    std::atomic<QObject*> token { nullptr };
    // The call blocks until no key is held, and this thread has to release the keys, so the wait
    // needs a thread of its own. The token is atomic because one thread writes it and the other
    // polls it.
    std::unique_ptr<QThread> waiter(QThread::create([&]() { token = pending.waitNoPendingActionsAndLockAll(); }));
    waiter->start();

    update.reset();
    ASSERT_TRUE(waitUntil([&] { return !pending.isUnderUpdateAllProgress().has_value(); }));
    // One key is still held: the lock is not taken and claims still succeed.
    EXPECT_EQ(token.load(), nullptr);
    std::unique_ptr<ActionProgress> late(progress("Late"));
    // A claim made while the other thread is waiting prolongs that wait, so late has to go as well
    // as purge before the token appears.
    ASSERT_TRUE(pending.startTask(QStringLiteral("late"), late.get()).has_value());

    purge.reset();
    late.reset();
    ASSERT_TRUE(waitUntil([&] { return token.load() != nullptr; }));
    // Qt aborts the program when a QThread object is destroyed while its thread runs, so the
    // thread must have ended before waiter goes out of scope.
    waiter->wait();

    std::unique_ptr<ActionProgress> blocked(progress("Blocked"));
    {
        MessageRecorder log;
        EXPECT_FALSE(pending.startTask(QStringLiteral("never-used"), blocked.get()).has_value());
        EXPECT_FALSE(pending.subscribe(installedItem("U", "ch-0"), blocked.get()).has_value());
        // One warning for each of the two refused claims. Neither key was held by anyone, so the
        // lock alone explains the refusals.
        EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("Global lock is held. No start is allowed to start")), 2);
    }

    // Deleting the token is the unlock. It need not take effect at once, so the claim is retried
    // until it succeeds.
    delete token.load();
    ASSERT_TRUE(waitUntil([&] { return pending.startTask(QStringLiteral("never-used"), blocked.get()).has_value(); }));
}

TEST_F(ApplicationPendingActionsTest, LockWithNothingHeldIsTakenAtOnce)
{
    std::atomic<QObject*> token { nullptr };
    std::unique_ptr<QThread> waiter(QThread::create([&]() { token = pending.waitNoPendingActionsAndLockAll(); }));
    waiter->start();
    // With no key held there is nothing to wait for; the limit of a minute keeps a lock that never
    // comes from hanging the test.
    ASSERT_TRUE(waiter->wait(60000));
    ASSERT_NE(token.load(), nullptr);
    std::unique_ptr<ActionProgress> blocked(progress("Blocked"));
    EXPECT_FALSE(pending.startTask(QStringLiteral("k"), blocked.get()).has_value());
    delete token.load();
    ASSERT_TRUE(waitUntil([&] { return pending.startTask(QStringLiteral("k"), blocked.get()).has_value(); }));
}

} // namespace
