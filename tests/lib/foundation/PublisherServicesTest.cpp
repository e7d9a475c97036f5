#include "foundation/PublisherServices.h"
#include "support/MessageRecorder.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QJsonObject>

namespace {

// One publisher server configured through its variable (unset when empty)
// and its setting (left out when null).
SelfSettings configureServer(
    ScopedEnvironment& environment, const char* variable, const QByteArray& value, const char* settingKey, const QJsonValue& setting)
{
    if (value.isEmpty())
        environment.unset(variable);
    else
        environment.set(variable, value);
    QJsonObject publisher;
    if (!setting.isUndefined() && !setting.isNull())
        publisher.insert(QLatin1String(settingKey), setting);
    return SelfSettings(QJsonObject { { "internal", QJsonObject { { "publisher", publisher } } } });
}

} // namespace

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
        const SelfSettings settings
            = configureServer(environment, PublisherServices::DOWNLOAD_SERVER_VARIABLE, c.environment, "download_server", c.setting);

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

// Only the support server is configuration; the page's path is fixed.
TEST(PublisherServices, SupportPageIsTheFixedPathOnTheConfiguredServer)
{
    const struct {
        const char* name;
        QByteArray environment;
        QJsonValue setting;
        QString expected;
        int warnings;
    } cases[] = {
        { "nothing configured", {}, QJsonValue(), "https://links.halvorn.example/ambrel-app-support", 0 },
        { "settings", {}, "https://go.test/", "https://go.test/ambrel-app-support", 0 },
        { "environment over settings", "http://127.0.0.1:8080", "https://go.test", "http://127.0.0.1:8080/ambrel-app-support", 0 },
        { "a server with a path of its own is refused", "https://support.test/help", QJsonValue(),
            "https://links.halvorn.example/ambrel-app-support", 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment environment;
        const SelfSettings settings
            = configureServer(environment, PublisherServices::SUPPORT_SERVER_VARIABLE, c.environment, "support_server", c.setting);

        MessageRecorder recorder;
        EXPECT_EQ(PublisherServices(settings).supportPage(), c.expected);
        EXPECT_EQ(recorder.messages(QtWarningMsg).size(), c.warnings);
    }
}
