/*
 * Checks how the facade gathers its inputs, has a model built from them, stores it in the holder
 * and announces the reason. The builder used here returns models named after the order of their
 * builds and can hold the first one at a gate, so a test decides which of two overlapping rebuilds
 * stores first. The rule under test is that the one which gathered later wins, even when the
 * earlier one finishes last.
 */
#include "model/ApplicationManagerModelHolderFacade.h"

#include "ModelSignalsWorld.h"
#include "model/ApplicationFilters.h"
#include "model/ApplicationManagerModelBuilder.h"
#include "model/ApplicationManagerModelHolderImpl.h"
#include "model/VisualStudioApplicationsFilter.h"
#include "support/MessageRecorder.h"
#include "support/TestSupport.h"

#include <QJsonObject>
#include <QSemaphore>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Names each model after the order of its build; the first build waits at a
// gate until the test opens it, and every build records the types it got.
class GatedBuilder : public ApplicationManagerModelBuilder {
public:
    // The base class gets null pointers; the override below uses none of what they would provide.
    GatedBuilder()
        : ApplicationManagerModelBuilder(nullptr, nullptr, nullptr)
    {
    }

    ApplicationManagerModel buildModel(const QList<RemoteFeedItem>& remoteItems, const QList<RemotePatchItem>&, const QList<LocalFeedItem>&,
        const QList<LocalFeedItem>&, const QList<LocalFeedItem>&, const QList<Project>&,
        const QList<SettingsModelSectionProvider*>&) override
    {
        // The number is taken before any waiting, so it tells the order in which builds started,
        // not the order in which they finished.
        const int number = ++builds;
        // Filled before the gate: once firstStarted is released, the first build no longer touches
        // this list and the second may refill it.
        remoteTypes.clear();
        for (const RemoteFeedItem& item : remoteItems)
            remoteTypes << item.getApplicationType();
        if (number == 1 && gateFirst) {
            // Released before waiting: the test blocks on firstStarted and opens the gate only
            // afterwards, so the other order would leave both waiting for each other.
            firstStarted.release();
            gate.acquire();
        }
        return namedModel(QStringLiteral("build %1").arg(number));
    }

    // Off unless a test asks for it, because a rebuild in the test's own thread would block at the
    // gate for good.
    bool gateFirst = false;
    QSemaphore firstStarted;
    QSemaphore gate;
    std::atomic<int> builds { 0 };
    QStringList remoteTypes;
};

class ModelHolderTest : public ::testing::Test {
protected:
    ModelHolderTest()
    {
        filters.addFilter(&visualStudio);
        // The direct connection logs in the thread that emits, so events from runner threads
        // arrive without an event loop.
        QObject::connect(
            &facade, &ApplicationManagerModelHolderFacade::onModelUpdated, &facade,
            [this](ModelUpdateReason reason) { world.log.add(QStringLiteral("updated %1").arg(static_cast<int>(reason))); },
            Qt::DirectConnection);
    }

    ModelSignalsWorld world;
    ApplicationManagerModelHolderImpl holder;
    GatedBuilder builder;
    ApplicationFilters filters { nullptr };
    VisualStudioApplicationsFilter visualStudio { nullptr };
    // Declared last because it takes pointers to the members above; it is also destroyed first,
    // while they still exist.
    ApplicationManagerModelHolderFacade facade { &holder, world.local.get(), world.remote.get(), &builder, &filters, &world.channelSettings,
        &world.projects, {}, nullptr };
};

} // namespace

TEST_F(ModelHolderTest, EmptyUntilTheFirstRebuild)
{
    for (const ApplicationManagerModel& model : { holder.modelCopy(), facade.getModel() }) {
        EXPECT_TRUE(model.getLocalEntries().isEmpty());
        EXPECT_TRUE(model.getRemoteEntries().isEmpty());
        EXPECT_TRUE(model.getProjectEntries().isEmpty());
    }
}

TEST_F(ModelHolderTest, RebuildOnTheMainThreadIsLoggedAndStillStoredWithFilteredInput)
{
    world.remote->setFeedItems({ RemoteFeedItem(QJsonObject { { "id", "VisualStudio2022" }, { "build", "1" } }),
        RemoteFeedItem(QJsonObject { { "id", "Tool" }, { "build", "1" } }) });
    const ApplicationManagerModel before = facade.getModel();

    MessageRecorder recorder;
    const ApplicationManagerModel returned = facade.updateModel(USER_REQUEST);

    // The test calls from the main thread. That earns a critical message, but the rebuild still
    // runs and its model is stored.
    EXPECT_EQ(recorder.count(QtCriticalMsg, "Updating model for UI thread!"), 1);
    EXPECT_EQ(recorder.count(QtInfoMsg, "Updating model: \"user request\""), 1);
    EXPECT_EQ(builder.remoteTypes, QStringList({ "Tool" }));
    EXPECT_EQ(nameOf(returned), "build 1");
    EXPECT_EQ(nameOf(facade.getModel()), "build 1");
    // The model fetched before the rebuild stays unnamed: a later rebuild does not change a copy
    // already handed out.
    EXPECT_EQ(nameOf(before), QString());
    EXPECT_EQ(world.log.events(), QStringList({ "updated 6" }));
}

TEST_F(ModelHolderTest, RebuildThatGatheredEarlierNeverReplacesANewerModel)
{
    builder.gateFirst = true;
    ApplicationManagerModel slowResult;
    std::atomic<bool> slowDone { false };
    CountingRunner runner;
    runner.runner()([&] {
        slowResult = facade.updateModel(LOCAL_FEED_UPDATED);
        slowDone = true;
    });
    // Returns once the first build is inside the builder, so its inputs were gathered before the
    // second rebuild starts.
    builder.firstStarted.acquire();

    // The second rebuild gathers later and stores first.
    runner.runner()([&] { facade.updateModel(REMOTE_FEED_UPDATED); });
    ASSERT_TRUE(waitUntil([&] { return world.log.events().size() == 1; }));
    EXPECT_EQ(nameOf(holder.modelCopy()), "build 2");

    builder.gate.release();
    ASSERT_TRUE(runner.waitUntilIdle());
    ASSERT_TRUE(slowDone);
    EXPECT_EQ(nameOf(holder.modelCopy()), "build 2");
    // The slow caller receives the newer stored model instead of its own "build 1".
    EXPECT_EQ(nameOf(slowResult), "build 2");
    // The slow rebuild still announces itself.
    EXPECT_EQ(world.log.events(), QStringList({ "updated 1", "updated 0" }));

    // A rebuild that starts now is newer again and is stored.
    runner.runner()([&] { facade.updateModel(PROJECT_DETECTED); });
    ASSERT_TRUE(runner.waitUntilIdle());
    // The refused "build 1" does not block later rebuilds from being stored.
    EXPECT_EQ(nameOf(holder.modelCopy()), "build 3");
}

TEST(ModelHolderFacadeTest, ReasonTexts)
{
    // Plain integers, so that values without a text of their own can be tried: 10 lies between
    // known reasons and 12 after the last one, and both must give "unknown reason".
    const struct {
        int reason;
        const char* text;
    } cases[]
        = { { 0, "local feed updated" }, { 1, "remote feed updated" }, { 2, "disk size recalculated" }, { 3, "channel settings updated" },
              { 4, "project detected" }, { 5, "window shown" }, { 6, "user request" }, { 7, "scheduled update" }, { 8, "settings changed" },
              { 9, "logged in" }, { 10, "unknown reason" }, { 11, "before download" }, { 12, "unknown reason" } };
    for (const auto& c : cases)
        EXPECT_EQ(ApplicationManagerModelHolderFacade::reasonString(static_cast<ModelUpdateReason>(c.reason)), c.text) << c.reason;
}
