/*
 * Checks that a channel's settings survive being loaded, changed and saved as a JSON file, and
 * that listeners are told only of real saves. The tests compare what the manager returns with the
 * bytes on disk and count its update signal with a spy. They also cover detected channels, which
 * have no settings, the repair of a filter made for another application type, the readers of
 * single options, and updates from two threads at once.
 */
#include "inventory/ChannelSettingsManager.h"

#include "foundation/WorkerThread.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>

namespace {

class ChannelSettingsTest : public ::testing::Test {
protected:
    // The channel's path is taken from dir, so dir must stay declared before channel: members are
    // initialised in the order of their declaration.
    ChannelSettingsTest()
        : channel(false, dir.filePath(QStringLiteral("apps/T/ch-0")), QStringLiteral("T"), QStringLiteral("ch-0"))
    {
    }

    // Gives no bytes when the file cannot be opened, so a missing file fails a comparison with
    // expected content.
    QByteArray fileBytes() const
    {
        QFile file(ChannelSettingsManager::getSettingsFile(channel));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    LocalChannel channel;
    ChannelSettingsManager manager;
};

} // namespace

TEST_F(ChannelSettingsTest, SaveWritesOnlyChangesAndKeepsUnknownMembers)
{
    QSignalSpy updates(&manager, &ChannelSettingsManager::channelSettingsUpdated);
    // Nothing has been saved yet; a missing file counts as empty settings, not as an error.
    const Result<QJsonObject> fresh = manager.loadChannelSettings(channel);
    ASSERT_TRUE(fresh.ok);
    EXPECT_TRUE(fresh.value.isEmpty());

    const QJsonObject settings { { "custom_name", "Mine" }, { "someone_elses", QJsonArray { 1, 2 } } };
    ASSERT_TRUE(manager.saveChannelSettings(channel, settings).ok);
    EXPECT_EQ(updates.size(), 1);
    EXPECT_EQ(fileBytes(), QJsonDocument(settings).toJson(QJsonDocument::Indented));
    ASSERT_TRUE(manager.saveChannelSettings(channel, settings).ok);
    EXPECT_EQ(updates.size(), 1); // unchanged: nothing written or emitted

    // Same object, other layout: rewritten in the indented form, announced once.
    QFile compact(ChannelSettingsManager::getSettingsFile(channel));
    // Opening for writing only also truncates, so the compact text replaces the indented one
    // whole. The manager is not told, and must compare the bytes on disk rather than the parsed
    // object to notice it.
    ASSERT_TRUE(compact.open(QIODevice::WriteOnly));
    compact.write(QJsonDocument(settings).toJson(QJsonDocument::Compact));
    compact.close();
    ASSERT_TRUE(manager.saveChannelSettings(channel, settings).ok);
    EXPECT_EQ(updates.size(), 2);
    EXPECT_EQ(fileBytes(), QJsonDocument(settings).toJson(QJsonDocument::Indented));

    // The callback edits the object as loaded, so the member this code knows nothing about must
    // come through the round trip.
    ASSERT_TRUE(manager.updateSettings(channel, [](QJsonObject& object) { object.insert("install_automatically", true); }).ok);
    const QJsonObject reread = manager.loadChannelSettings(channel).value;
    EXPECT_EQ(reread.value("someone_elses").toArray().size(), 2);
    EXPECT_TRUE(reread.value("install_automatically").toBool());
}

TEST_F(ChannelSettingsTest, DetectedChannelsHaveNoSettings)
{
    const LocalChannel detected(true, dir.path(), QStringLiteral("T"), QStringLiteral("LOCAL1"));
    // Shows that the refusal comes before the callback: an update of a detected channel must not
    // even run it.
    bool called = false;
    EXPECT_EQ(manager.loadChannelSettings(detected).error, "No settings for detected items!");
    EXPECT_EQ(manager.saveChannelSettings(detected, QJsonObject {}).error, "No settings for detected items!");
    EXPECT_EQ(manager.updateSettings(detected, [&](QJsonObject&) { called = true; }).error, "No settings for detected items!");
    EXPECT_FALSE(called);
}

TEST_F(ChannelSettingsTest, FilterOfAnotherTypeIsRepairedWithoutSignal)
{
    QSignalSpy updates(&manager, &ChannelSettingsManager::channelSettingsUpdated);
    // The filter names "Old" while the channel's type is "T". Saving takes it as it is; the load
    // that follows corrects it, both in the returned object and in the file.
    ASSERT_TRUE(manager.saveChannelSettings(channel, QJsonObject { { "filter", QJsonObject { { "application_type", "Old" } } } }).ok);
    const Result<QJsonObject> loaded = manager.loadChannelSettings(channel);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.value.value("filter").toObject().value("application_type").toString(), "T");
    EXPECT_TRUE(fileBytes().contains("\"application_type\": \"T\""));
    EXPECT_EQ(updates.size(), 1); // only the first save
}

TEST_F(ChannelSettingsTest, OptionReaders)
{
    // The flag is the text "true", not a JSON boolean, and must be refused rather than converted.
    // A null member counts as not set.
    const QJsonObject object { { "flag", "true" }, { "name", "n" }, { "nothing", QJsonValue::Null } };
    EXPECT_EQ(ChannelSettings::getBoolOption(object, "flag").error, "Expected boolean value for option 'flag' from file");
    EXPECT_EQ(ChannelSettings::getBoolOption(object, "missing").error, "Option 'missing' is not found in file");
    EXPECT_EQ(ChannelSettings::getStringOption(object, "name").value, "n");
    EXPECT_FALSE(ChannelSettings::hasOption(object, "nothing"));
}

TEST_F(ChannelSettingsTest, ConcurrentUpdatesLoseNothing)
{
    constexpr int perThread = 200;
    std::atomic<int> finished { 0 };
    std::atomic<int> failed { 0 };
    for (int t = 0; t < 2; ++t) {
        WorkerThread::runInThread([&, t] {
            const QString key = QStringLiteral("thread-%1").arg(t);
            for (int i = 0; i < perThread; ++i) {
                // Each update reads the list, appends and writes it back. Were two updates to
                // overlap, the later write would drop the other's number, and a list would end up
                // shorter than 200.
                const Result<void> updated = manager.updateSettings(channel, [&](QJsonObject& object) {
                    QJsonArray list = object.value(key).toArray();
                    list.append(i);
                    object.insert(key, list);
                });
                if (!updated.ok)
                    ++failed;
            }
            ++finished;
        });
    }
    // The workers use the counters and the manager by reference, so the results are read only once
    // both have finished.
    ASSERT_TRUE(waitUntil([&] { return finished.load() == 2; }, 120000));
    EXPECT_EQ(failed.load(), 0);
    const QJsonObject result = manager.loadChannelSettings(channel).value;
    EXPECT_EQ(result.value("thread-0").toArray().size(), perThread);
    EXPECT_EQ(result.value("thread-1").toArray().size(), perThread);
}
