#include "manager/PurgeOldVersionsController.h"
#include "manager/ApplicationManager.h"
#include "model/ApplicationManagerModelHolderFacade.h"
#include "model/ApplicationManagerModelHolderImpl.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Counts the purges asked for instead of running them.
class CountingManager : public ApplicationManager {
public:
    CountingManager()
        : ApplicationManager({}, ToolServices::build({}))
    {
    }
    void purgeOldVersions(bool silent) override { purges << (silent ? "silent" : "page"); }
    QStringList purges;
};

class PurgeOldVersionsControllerTest : public ::testing::Test {
protected:
    ApplicationManagerModelHolderImpl holder;
    ApplicationManagerModelHolderFacade facade { &holder, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {}, nullptr };
    CountingManager manager;
    PurgeOldVersionsController controller { &manager, &facade, nullptr };
};

TEST_F(PurgeOldVersionsControllerTest, PurgesSilentlyOnceAtTheFirstLocalFeedRebuildAfterUpdates)
{
    // Without an update no rebuild purges.
    emit facade.onModelUpdated(LOCAL_FEED_UPDATED);
    EXPECT_TRUE(manager.purges.isEmpty());

    emit manager.onApplicationUpdated();
    emit manager.onApplicationUpdated();
    // Rebuilds for other reasons leave the purge pending.
    for (const ModelUpdateReason reason : { REMOTE_FEED_UPDATED, CHANNEL_SETTINGS_UPDATED, USER_REQUEST, DISK_SIZE_RECALCULATED })
        emit facade.onModelUpdated(reason);
    EXPECT_TRUE(manager.purges.isEmpty());

    emit facade.onModelUpdated(LOCAL_FEED_UPDATED);
    EXPECT_EQ(manager.purges, QStringList { "silent" });
    emit facade.onModelUpdated(LOCAL_FEED_UPDATED);
    EXPECT_EQ(manager.purges, QStringList { "silent" });

    emit manager.onApplicationUpdated();
    emit facade.onModelUpdated(LOCAL_FEED_UPDATED);
    EXPECT_EQ(manager.purges, (QStringList { "silent", "silent" }));
}

} // namespace
