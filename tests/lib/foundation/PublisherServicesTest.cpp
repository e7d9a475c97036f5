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

// A refused address is logged with its credentials masked and the reason it
// was refused.
TEST(PublisherServices, RefusedAddressesAreLoggedMaskedWithTheirReason)
{
    const struct {
        const char* name;
        QByteArray environment;
        QString reason;
        QString logged;
    } cases[] = {
        { "user information", "http://builder:s3cret-pass@127.0.0.1:8080", "an address with user information is not accepted",
            "http://***@127.0.0.1:8080" },
        { "a query", "https://mirror.test/?token=t0ken-value", "a base address takes no path, query or fragment",
            "https://mirror.test/?***" },
        { "another scheme", "ftp://mirror.test", "not an http or https address", "ftp://mirror.test" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment environment;
        environment.set(PublisherServices::DOWNLOAD_SERVER_VARIABLE, c.environment);
        MessageRecorder recorder;
        const PublisherServices services { SelfSettings(QJsonObject()) };
        EXPECT_EQ(services.downloadServer(), PublisherServices::DEFAULT_DOWNLOAD_SERVER);
        const QStringList warnings = recorder.messages(QtWarningMsg);
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_TRUE(warnings.first().contains(c.reason)) << warnings.first().toStdString();
        EXPECT_TRUE(warnings.first().contains(c.logged)) << warnings.first().toStdString();
        for (const char* secret : { "s3cret-pass", "builder", "t0ken-value" })
            EXPECT_FALSE(warnings.first().contains(QLatin1String(secret))) << warnings.first().toStdString();
    }
}
