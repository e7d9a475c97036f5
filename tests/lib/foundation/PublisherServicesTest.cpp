#include "foundation/PublisherServices.h"
#include "support/MessageRecorder.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QJsonObject>

TEST(PublisherServices, EnvironmentBeatsSettingsAndSettingsBeatTheBuiltInAddress)
{
    const struct {
        const char* name;
        QByteArray environment;
        QJsonValue setting;
        QString expected;
        int warnings;
    } cases[] = {
        { "nothing configured", {}, QJsonValue(), PublisherServices::DEFAULT_DOWNLOAD_SERVER, 0 },
        { "settings", {}, "https://mirror.test:8443/", "https://mirror.test:8443", 0 },
        { "environment over settings", "http://127.0.0.1:8080", "https://mirror.test", "http://127.0.0.1:8080", 0 },
        { "a bad variable falls back to settings", "ftp://mirror.test", "https://mirror.test", "https://mirror.test", 1 },
        { "a base URL with a path is refused", "http://127.0.0.1:8080/feeds", 5, PublisherServices::DEFAULT_DOWNLOAD_SERVER, 1 },
        { "a bad setting is refused", {}, "https://mirror.test/?q", PublisherServices::DEFAULT_DOWNLOAD_SERVER, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment environment;
        environment.unset(PublisherServices::INTERNAL_FEED_SERVER_VARIABLE);
        if (c.environment.isEmpty())
            environment.unset(PublisherServices::DOWNLOAD_SERVER_VARIABLE);
        else
            environment.set(PublisherServices::DOWNLOAD_SERVER_VARIABLE, c.environment);
        QJsonObject publisher;
        if (!c.setting.isUndefined() && !c.setting.isNull())
            publisher.insert(QStringLiteral("download_server"), c.setting);
        const SelfSettings settings(QJsonObject { { "internal", QJsonObject { { "publisher", publisher } } } });

        MessageRecorder recorder;
        const PublisherServices services(settings);
        EXPECT_EQ(services.downloadServer(), c.expected);
        EXPECT_EQ(services.internalFeedServer(), PublisherServices::DEFAULT_INTERNAL_FEED_SERVER);
        EXPECT_EQ(recorder.messages(QtWarningMsg).size(), c.warnings);
    }
}
