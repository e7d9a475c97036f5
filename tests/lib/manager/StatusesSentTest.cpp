#include "support/ManagerWorld.h"

#include "support/MessageRecorder.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// The page's model events and the model's rebuilds while a test runs.
class SentStatuses {
public:
    explicit SentStatuses(ManagerWorld& world)
    {
        QObject::connect(
            world.manager.get(), &ToolManagement::refreshApplicationsList, world.manager.get(),
            [this](const QJsonObject& statuses) { sent.append(statuses); }, Qt::DirectConnection);
        QObject::connect(
            world.facade.get(), &ApplicationManagerModelHolderFacade::onModelUpdated, world.facade.get(), [this] { ++rebuilds; },
            Qt::DirectConnection);
    }

    QList<QJsonObject> sent;
    std::atomic<int> rebuilds { 0 };
};

// A check for updates as the page asks for one, to its end.
bool checkForUpdates(ManagerWorld& world, MessageRecorder& log)
{
    const int ended = log.count(QtInfoMsg, "Check for updates ended");
    world.manager->scheduleApplicationsListRefresh(USER_REQUEST);
    return waitUntil([&] { return log.count(QtInfoMsg, "Check for updates ended") > ended; }, 60000) && world.waitUntilIdle();
}

} // namespace

// A check for updates rebuilds the model once when the feed changed, and not
// at all when nothing did; the page is sent the list when it changed, and
// at the end of every check the user asked for, and never for a rebuild
// that left it as it was.
TEST(StatusesSent, OnlyWhatChangedRebuildsAndIsSent)
{
    ManagerWorld world;
    const Result<void> started = world.start();
    ASSERT_TRUE(started.ok) << started.error.toStdString();
    world.refreshModel();
    MessageRecorder log;
    SentStatuses statuses(world);

    ASSERT_TRUE(checkForUpdates(world, log));
    ASSERT_FALSE(statuses.sent.isEmpty());
    const QJsonObject first = statuses.sent.last();
    EXPECT_EQ(first, world.model());
    const int sentBefore = statuses.sent.size();

    // Nothing changed: no rebuild, and the check still ends on the page.
    statuses.rebuilds = 0;
    const auto unchanged = [&] { return log.messages(QtInfoMsg).filter("Model unchanged since the last rebuild").size(); };
    const int unchangedBefore = unchanged();
    ASSERT_TRUE(checkForUpdates(world, log));
    EXPECT_EQ(statuses.rebuilds.load(), 0);
    ASSERT_EQ(statuses.sent.size(), sentBefore + 1);
    EXPECT_EQ(statuses.sent.last(), first);
    EXPECT_EQ(unchanged(), unchangedBefore + 1);

    // A rebuild that changes nothing the page shows sends nothing.
    world.modelSignals->doUpdateModel(LOCAL_FEED_UPDATED);
    ASSERT_TRUE(waitUntil([&] { return statuses.rebuilds.load() == 1; }, 60000) && world.waitUntilIdle());
    QCoreApplication::processEvents();
    EXPECT_EQ(statuses.sent.size(), sentBefore + 1);

    // The feed changed: one rebuild, and the page gets the new list.
    statuses.rebuilds = 0;
    const QString description = QStringLiteral("A changed description");
    ASSERT_TRUE(
        world.publishFeed(world.demoFeedWith("demo-lite", [&](QJsonObject& entry) { entry.insert("description", description); })).ok);
    ASSERT_TRUE(checkForUpdates(world, log));
    EXPECT_EQ(statuses.rebuilds.load(), 1);
    ASSERT_EQ(statuses.sent.size(), sentBefore + 2);
    EXPECT_NE(statuses.sent.last(), first);
    EXPECT_EQ(world.remoteTool("demo-lite").value("feed_item").toObject().value("description").toString(), description);
    world.waitUntilAllTasksEnded();
}
