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

// What the page holds after it applied a change to the model it held, as
// the page's script does: a list's rows in order, a row it held by its key.
QJsonObject applied(QJsonObject held, const QByteArray& changeText)
{
    const QJsonObject changes = QJsonDocument::fromJson(changeText).object().value("changes").toObject();
    for (auto change = changes.begin(); change != changes.end(); ++change) {
        if (!change.value().isArray()) {
            held.insert(change.key(), change.value());
            continue;
        }
        QJsonArray rows;
        for (const auto& row : change.value().toArray()) {
            if (!row.isString()) {
                rows.append(row);
                continue;
            }
            for (const auto& before : held.value(change.key()).toArray()) {
                if (before.toObject().value("key") == row)
                    rows.append(before);
            }
        }
        held.insert(change.key(), rows);
    }
    return held;
}

} // namespace

// The page's model event is written from the texts the model made: the whole
// list first, then only what changed. While an install runs, its row carries
// the progress; applied to what the page held, each change gives the very
// object of the event. Any other object is written whole, as it is.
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
    EXPECT_EQ(world.manager->applicationStatusesParts(idle)->wholeText(), compact(idle));
    EXPECT_EQ(api.signalText(event, idle), withSignal(idle));
    EXPECT_EQ(api.signalText(event, idle), R"({"changes":{},"signal":"refreshApplicationsList"})");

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
    const QByteArray change = api.signalText(event, running);
    EXPECT_TRUE(change.contains("\"progress\"")) << change.toStdString();
    EXPECT_LT(change.size(), compact(running).size() / 2) << change.toStdString();
    EXPECT_EQ(applied(idle, change), running);
    EXPECT_EQ(applied(running, api.signalText(event, world.model())), world.model());
    const QJsonObject other { { "local", QJsonArray { 1 } }, { "zz", true } };
    EXPECT_EQ(api.signalText(event, other), withSignal(other));
    EXPECT_EQ(api.signalText(event, world.model()), withSignal(world.model()));
    EXPECT_EQ(api.signalText("other", running), withSignal(running).replace("refreshApplicationsList", "other"));
    // A page that reports ready again holds nothing of ours.
    api.apiReady();
    EXPECT_EQ(api.signalText(event, world.model()), withSignal(world.model()));
    checked.release();
    EXPECT_TRUE(world.waitUntilIdle());
}
