#include "manager/PurgeOldVersionsController.h"
#include "manager/ApplicationManager.h"
#include "model/ApplicationManagerModelHolderFacade.h"
#include "model/ApplicationManagerModelHolderImpl.h"
#include "support/ManagerWorld.h"

#include <QStringList>

#include <memory>

#include <gtest/gtest.h>

namespace {

// Counts the purges asked for instead of running them.
class CountingManager : public ApplicationManager {
public:
    explicit CountingManager(const ApplicationManagerDependencies& parts)
        : ApplicationManager(parts, ToolServices::build(parts))
    {
    }
    void purgeOldVersions(bool silent) override { purges << (silent ? "silent" : "page"); }
    QStringList purges;
};

// A counting manager over the parts of a manager world, and a facade of its
// own whose rebuilds the test announces.
class PurgeOldVersionsControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const Result<void> started = world.start();
        ASSERT_TRUE(started.ok) << started.error.toStdString();
        counting = std::make_unique<CountingManager>(world.parts);
        controller = std::make_unique<PurgeOldVersionsController>(counting.get(), &facade, nullptr);
    }

    ManagerWorld world;
    ApplicationManagerModelHolderImpl holder;
    ApplicationManagerModelHolderFacade facade { &holder, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {}, nullptr };
    std::unique_ptr<CountingManager> counting;
    std::unique_ptr<PurgeOldVersionsController> controller;
};

TEST_F(PurgeOldVersionsControllerTest, PurgesSilentlyOnceAtTheFirstLocalFeedRebuildAfterUpdates)
{
    // Without an update no rebuild purges.
    emit facade.onModelUpdated(LOCAL_FEED_UPDATED);
    EXPECT_TRUE(counting->purges.isEmpty());

    emit counting->onApplicationUpdated();
    emit counting->onApplicationUpdated();
    // Rebuilds for other reasons leave the purge pending.
    for (const ModelUpdateReason reason : { REMOTE_FEED_UPDATED, CHANNEL_SETTINGS_UPDATED, USER_REQUEST, DISK_SIZE_RECALCULATED })
        emit facade.onModelUpdated(reason);
    EXPECT_TRUE(counting->purges.isEmpty());

    emit facade.onModelUpdated(LOCAL_FEED_UPDATED);
    EXPECT_EQ(counting->purges, QStringList { "silent" });
    emit facade.onModelUpdated(LOCAL_FEED_UPDATED);
    EXPECT_EQ(counting->purges, QStringList { "silent" });

    emit counting->onApplicationUpdated();
    emit facade.onModelUpdated(LOCAL_FEED_UPDATED);
    EXPECT_EQ(counting->purges, (QStringList { "silent", "silent" }));
}

} // namespace
