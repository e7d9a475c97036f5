#include "model/ApplicationManagerModelBuilder.h"

#include "ModelFixtures.h"
#include "desktop/SettingsSeams.h"
#include "foundation/SettingsManager.h"
#include "foundation/SettingsModelSectionProvider.h"
#include "inventory/ChannelSettingsManager.h"
#include "inventory/LocalApplicationsHistoryHolder.h"
#include "model/ApplicationManagerModel.h"
#include "support/MessageRecorder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Answers the same for every tool.
class FixedProvider : public SettingsModelSectionProvider {
public:
    FixedProvider(QString name, Result<std::optional<QJsonObject>> answer)
        : m_name(std::move(name))
        , m_answer(std::move(answer))
    {
    }
    QString sectionName() const override { return m_name; }
    Result<std::optional<QJsonObject>> generateModelSettingsSection(const LocalFeedItem&) override { return m_answer; }
    Result<void> applyModelSettingsSection(const QJsonObject&, const LocalFeedItem&) override { return valueResult(); }

private:
    QString m_name;
    Result<std::optional<QJsonObject>> m_answer;
};

class ModelBuilderTest : public ::testing::Test {
protected:
    ApplicationManagerModel build(const QList<LocalFeedItem>& installed, const QList<LocalFeedItem>& detected,
        const QList<SettingsModelSectionProvider*>& providers = {})
    {
        ApplicationManagerModelBuilder builder(&settings, &channelSettings, &histories);
        return builder.buildModel({}, {}, installed, detected, detected, {}, providers);
    }

    static QStringList channelsOf(const ApplicationManagerModel& model)
    {
        QStringList channels;
        for (const ApplicationManagerModelLocalEntry& entry : model.getLocalEntries())
            channels << entry.getApplicationType() + "/" + entry.getChannelId() + (entry.getPromoteUninstall() ? " promote" : "");
        return channels;
    }

    QTemporaryDir dir;
    SettingsManager settings { dir.filePath("settings/.settings.json"), nullptr, desktopSettingsSeams() };
    ChannelSettingsManager channelSettings;
    LocalApplicationsHistoryHolder histories;
};

} // namespace

TEST_F(ModelBuilderTest, DetectedToolIsPromotedForUninstallOnlyBesideAManagedChannel)
{
    const QString root = dir.path();
    const ApplicationManagerModel model = build({ managedItem(root, "ch-0", { "Managed", "2.0" }) },
        { detectedItem(root, { "Managed", "1.0" }), detectedItem(root, { "Found", "1.0" }), detectedItem(root, { "Found", "3.0" }) });

    QStringList channels = channelsOf(model);
    channels.sort();
    EXPECT_EQ(channels, QStringList({ "Found/LOCAL1.0", "Found/LOCAL3.0", "Managed/LOCAL1.0 promote", "Managed/ch-0" }));
    for (const ApplicationManagerModelLocalEntry& entry : model.getLocalEntries())
        EXPECT_EQ(entry.getOpenItems(), QList<LocalFeedItem> { entry.getLocalItem() }) << qPrintable(entry.getChannelId());
}

TEST_F(ModelBuilderTest, UserOrderingComesFirstAndUnlistedChannelsLast)
{
    settings.updateSettings([](SelfSettings& s) {
        s.addItemToOrdering("Zeta", "ch-1", true, "local");
        s.addItemToOrdering("Zeta", "ch-0", true, "local");
    });
    const QString root = dir.path();
    const ApplicationManagerModel model
        = build({ managedItem(root, "ch-0", { "Alpha", "1.0" }), managedItem(root, "ch-0", { "Zeta", "1.0" }),
                    managedItem(root, "ch-1", { "Zeta", "1.0" }), managedItem(root, "ch-0", { "Beta", "1.0" }) },
            {});
    EXPECT_EQ(channelsOf(model), QStringList({ "Zeta/ch-1", "Zeta/ch-0", "Alpha/ch-0", "Beta/ch-0" }));
}

TEST_F(ModelBuilderTest, SettingsSectionsAndUnreadableChannelSettings)
{
    const QString root = dir.path();
    const LocalFeedItem broken = managedItem(root, "ch-0", { "Broken", "1.0" });
    ASSERT_TRUE(QDir().mkpath(broken.getChannel().getChannelDirectory()));
    QFile settingsFile(ChannelSettingsManager::getSettingsFile(broken.getChannel()));
    ASSERT_TRUE(settingsFile.open(QIODevice::WriteOnly));
    settingsFile.write("{ not json");
    settingsFile.close();

    FixedProvider shown("shown", valueResult(std::optional<QJsonObject>(QJsonObject { { "x", 1 } })));
    FixedProvider failing("failing", errorResult("No data for this tool"));
    FixedProvider nothing("nothing", valueResult(std::optional<QJsonObject>()));
    MessageRecorder recorder;
    const ApplicationManagerModel model = build({ broken, managedItem(root, "ch-0", { "Fine", "1.0" }) },
        { detectedItem(root, { "Fine", "0.5" }) }, { &shown, &failing, &nothing });

    ASSERT_EQ(model.getLocalEntries().size(), 3);
    for (const ApplicationManagerModelLocalEntry& entry : model.getLocalEntries()) {
        if (entry.isDetected())
            EXPECT_TRUE(entry.getSettingsModel().isEmpty());
        else
            EXPECT_EQ(entry.getSettingsModel(), QJsonObject({ { "shown", QJsonObject { { "x", 1 } } } }))
                << qPrintable(entry.getApplicationType());
    }
    const QStringList critical = recorder.messages(QtCriticalMsg);
    EXPECT_EQ(critical.filter("Failed to load setting for local channel: app Broken channel ch-0. ").size(), 1)
        << qPrintable(critical.join("\n"));
    EXPECT_EQ(critical.filter(". Fallback to default").size(), 1);
    EXPECT_EQ(
        critical.filter("Unable to generate settings model failing for local channel: app Fine channel ch-0: No data for this tool").size(),
        1);
    EXPECT_EQ(critical.filter("Unable to generate settings model failing for").size(), 2);

    // Without providers the managed channels still get a settings model, an empty one.
    for (const ApplicationManagerModelLocalEntry& entry : build({ managedItem(root, "ch-0", { "Fine", "1.0" }) }, {}).getLocalEntries())
        EXPECT_TRUE(entry.getSettingsModel().isEmpty());
}

// The model knows when the first build it offers expires: from then on a
// rebuild of the same inputs offers less. Builds already expired, and builds
// without a date, do not count.
TEST_F(ModelBuilderTest, TheFirstExpiryOfTheBuildsOffered)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto item = [](const QString& build, const QDateTime& expires) {
        QJsonObject entry { { "id", "T" }, { "build", build }, { "version", build }, { "package", QJsonObject { { "type", "tar.gz" } } } };
        if (expires.isValid())
            entry.insert("expires", expires.toString(Qt::ISODateWithMs));
        return RemoteFeedItem(entry);
    };
    const struct {
        const char* what;
        QList<RemoteFeedItem> feed;
        QDateTime firstExpiry;
    } cases[] = {
        { "no dates", { item("1", {}), item("2", {}) }, {} },
        { "the earliest of the dates to come", { item("1", now.addDays(2)), item("2", now.addDays(1)), item("3", {}) }, now.addDays(1) },
        { "a date gone", { item("1", now.addDays(-1)), item("2", {}) }, {} },
    };
    ApplicationManagerModelBuilder builder(&settings, &channelSettings, &histories);
    for (const auto& c : cases) {
        const ApplicationManagerModel model = builder.buildModel(c.feed, {}, {}, {}, {}, {}, {});
        EXPECT_EQ(model.firstExpiry(), c.firstExpiry) << c.what;
    }
}
