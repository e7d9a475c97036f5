#include "support/ManagerWorld.h"

#include "desktop/OSIntegrationManagerLinux.h"
#include "page/SelfApi.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSemaphore>

#include <gtest/gtest.h>

namespace {

QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

} // namespace

// The page's model event is written from the texts the model made; while an
// install runs, its row carries the progress, and the text must still be the
// one Qt writes for the event's object. Any other object is written as it is.
TEST(PageModelText, TheModelEventCarriesTheTextOfItsObject)
{
    ManagerWorld world;
    const Result<void> started = world.start();
    ASSERT_TRUE(started.ok) << started.error.toStdString();
    world.refreshModel();
    OSIntegrationManagerLinux desktop(nullptr, QString());
    SelfApi api({ world.manager.get(), nullptr, nullptr, nullptr, nullptr }, {}, nullptr, &desktop, nullptr, nullptr);
    const QString event = QStringLiteral("refreshApplicationsList");
    const auto withSignal = [&](QJsonObject object) {
        object.insert("signal", event);
        return compact(object);
    };

    const QJsonObject idle = world.model();
    EXPECT_EQ(world.manager->applicationStatusesText(idle), compact(idle));
    EXPECT_EQ(api.signalText(event, idle), withSignal(idle));

    QSemaphore allocated;
    QSemaphore checked;
    world.manager->setChannelAllocatedHook([&](const LocalChannel&) {
        allocated.release();
        checked.tryAcquire(1, 60000);
    });
    const QJsonObject tool = world.remoteTool("demo-ide");
    world.manager->installApplication(tool, tool.value("versions").toArray().first().toObject());
    ASSERT_TRUE(waitUntil([&] { return allocated.available() > 0; }, 60000));
    const QJsonObject running = world.model();
    EXPECT_TRUE(running != idle);
    EXPECT_TRUE(compact(running).contains("\"progress\""));
    EXPECT_EQ(api.signalText(event, running), withSignal(running));
    EXPECT_EQ(api.signalText(event, idle), withSignal(idle));
    const QJsonObject other { { "local", QJsonArray { 1 } }, { "zz", true } };
    EXPECT_EQ(api.signalText(event, other), withSignal(other));
    EXPECT_EQ(api.signalText("other", running), withSignal(running).replace("refreshApplicationsList", "other"));
    checked.release();
    EXPECT_TRUE(world.waitUntilIdle());
}
