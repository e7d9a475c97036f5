#include "foundation/SelfSettings.h"

#include "JsonTestFiles.h"
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QStandardPaths>

using namespace jsontest;

namespace {

QString dataDirectory() { return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation); }

} // namespace

TEST(SelfSettings, EmptyDocumentGivesDefaults)
{
    const SelfSettings empty;
    EXPECT_TRUE(empty.getRunOnStartUp());
    EXPECT_EQ(empty.getGlobalHotkey(), "");
    EXPECT_FALSE(empty.getAllowAnonymousStatistics());
    EXPECT_EQ(empty.getApplicationInstallDirectory(), dataDirectory());
    EXPECT_FALSE(dataDirectory().isEmpty());
    EXPECT_EQ(empty.getChannelRollbackHistoryDepth(), 2);
    EXPECT_TRUE(empty.getAutoUpdateEnabled());
    EXPECT_FALSE(empty.getAllToolsAutoUpdateEnabled());
    EXPECT_EQ(empty.internalUiUrl(), "");
    EXPECT_EQ(empty.getNetworkDownloadTimeout(), std::optional<int>(300000));
    EXPECT_FALSE(empty.getShellLinksEnabled());
    EXPECT_FALSE(empty.getShellLinksFolder().has_value());
    EXPECT_EQ(empty.getProxyUsername(), "");
    EXPECT_EQ(empty.getActiveHVA(), "");
    EXPECT_FALSE(empty.isLicenseAgreementAccepted("terms"));
    EXPECT_EQ(empty.getAmbrelUpdatesFilter(), UpdateManagerFilter(true, 10000, std::nullopt));
}

TEST(SelfSettings, ValuesOfOtherTypesReadAsDefaults)
{
    const SelfSettings wrong = settings(R"({"autostart":"no","ui":"x","channel_rollback_max_history":1.5,
        "update":{"install_automatically":0,"filter":{"quality_filter":{"order_value":"5"},"branch_filter":{"branch":7}}},
        "shell_scripts":{"enabled":"true","location":""},"install_location":""})");
    EXPECT_TRUE(wrong.getRunOnStartUp());
    EXPECT_EQ(wrong.getGlobalHotkey(), "");
    EXPECT_EQ(wrong.getChannelRollbackHistoryDepth(), 2);
    EXPECT_EQ(wrong.getAmbrelUpdatesFilter(), UpdateManagerFilter(true, 10000, std::nullopt));
    EXPECT_FALSE(wrong.getShellLinksEnabled());
    EXPECT_FALSE(wrong.getShellLinksFolder().has_value());
    EXPECT_EQ(wrong.getApplicationInstallDirectory(), dataDirectory());

    const SelfSettings set = settings(R"({"update":{"install_automatically":false,
        "filter":{"quality_filter":{"order_value":300},"branch_filter":{"branch":"eap"}}},
        "shell_scripts":{"enabled":true,"location":"/opt/scripts"},"ui":{"hotkey":"Ctrl+Shift+A"},
        "internal":{"ui":{"url":"http://127.0.0.1:1/page"}},"halvorn_account":{"active":"sub-1"}})");
    EXPECT_EQ(set.getAmbrelUpdatesFilter(), UpdateManagerFilter(false, 300, QString("eap")));
    EXPECT_EQ(set.getShellLinksFolder(), std::optional<QString>("/opt/scripts"));
    EXPECT_TRUE(set.getShellLinksEnabled());
    EXPECT_EQ(set.getGlobalHotkey(), "Ctrl+Shift+A");
    EXPECT_EQ(set.internalUiUrl(), "http://127.0.0.1:1/page");
    EXPECT_EQ(set.getActiveHVA(), "sub-1");
    EXPECT_EQ(
        settings(R"({"update":{"filter":{"branch_filter":{"branch":""}}}})").getAmbrelUpdatesFilter().branch, std::optional<QString>());
}

TEST(SelfSettings, DownloadTimeout)
{
    struct Row {
        const char* value;
        std::optional<int> expected;
    };
    const Row rows[] = {
        { "0", std::nullopt },
        { "-1", std::nullopt },
        { "1", 1 },
        { "\"300\"", 300000 },
        { "2.5", 300000 },
        { "1e12", 300000 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        const QByteArray json = QByteArray(R"({"network":{"download_timeout":)") + row.value + "}}";
        EXPECT_EQ(settings(json.constData()).getNetworkDownloadTimeout(), row.expected);
    }
}

TEST(SelfSettings, InstallLocationIsStoredOnlyWhenNotTheDefault)
{
    SelfSettings value;
    value.setApplicationInstallDirectory("/opt/tools");
    EXPECT_EQ(value.toJson(), object(R"({"install_location":"/opt/tools"})"));
    EXPECT_EQ(value.getApplicationInstallDirectory(), "/opt/tools");

    value.setApplicationInstallDirectory(dataDirectory());
    EXPECT_FALSE(value.toJson().contains("install_location"));

    value.setApplicationInstallDirectory(dataDirectory() + "/");
    EXPECT_EQ(value.toJson().value("install_location").toString(), dataDirectory() + "/");
}

TEST(SelfSettings, LicenseAgreementsAreRecordedByDigest)
{
    SelfSettings value;
    value.setLicenseAgreementAccepted("Grüße");
    value.setLicenseAgreementAccepted("Grüße");
    // SHA-1 of the UTF-8 text; accepting twice keeps both entries.
    const QJsonArray expected { "f649751d6e1bb46f8c86a8e0300237c33df07074", "f649751d6e1bb46f8c86a8e0300237c33df07074" };
    EXPECT_EQ(value.toJson().value(LICENSE_AGREEMENTS_ACCEPTED_KEY).toArray(), expected);
    EXPECT_TRUE(value.isLicenseAgreementAccepted("Grüße"));
    EXPECT_FALSE(value.isLicenseAgreementAccepted("grüße"));
    EXPECT_FALSE(value.isLicenseAgreementAccepted("Grüße "));
}

TEST(SelfSettings, SettersEditTheirKeys)
{
    SelfSettings value = settings(R"({"halvorn_account":{"active":"a","other":1},"privacy_policy":{"eua_accepted_version":"1.0"}})");
    value.setAutoUpdateEnabled(false);
    value.setInternalMode(true);
    value.setAllowAnonymousStatistics(true);
    value.setPrivacyPolicyAccepted(false, "ignored");
    EXPECT_EQ(value.toJson(), object(R"({"halvorn_account":{"active":"a","other":1},"privacy_policy":{},
        "update":{"install_automatically":false},"internal":{"enabled":true},"statistics":{"allow":true}})"));

    value.setPrivacyPolicyAccepted(true, "2.1");
    value.setActiveHVA("b");
    EXPECT_EQ(value.toJson().value("privacy_policy"), QJsonValue(object(R"({"eua_accepted_version":"2.1"})")));
    EXPECT_EQ(value.getActiveHVA(), "b");
    value.removeActiveHVA();
    EXPECT_FALSE(value.toJson().contains(HVA_SETTINGS_KEY));
}

TEST(SelfSettings, ProxyRecordKeepsCredentials)
{
    SelfSettings value = settings(R"({"proxy":{"auth":{"username":"u"}}})");
    value.setProxyConfig(QNetworkProxy(QNetworkProxy::HttpProxy, "proxy.example", 3128));
    EXPECT_EQ(value.toJson().value("proxy"),
        QJsonValue(object(R"({"auth":{"username":"u"},"enabled":true,"host":"proxy.example","port":3128})")));
    value.setProxyConfig(QNetworkProxy(QNetworkProxy::NoProxy));
    EXPECT_EQ(value.toJson().value("proxy"), QJsonValue(object(R"({"auth":{"username":"u"},"enabled":false})")));
}

TEST(SelfSettings, EqualityIgnoresDefaultsAndAnEmptyProxy)
{
    struct Row {
        const char* a;
        const char* b;
        bool equal;
    };
    const Row rows[] = {
        { R"({"autostart":true})", R"({"autostart":true,"defaults":{"autostart":false}})", true },
        { "{}", R"({"proxy":{"auth":{}}})", true },
        { "{}", R"({"proxy":{}})", true },
        { "{}", R"({"proxy":"text"})", true },
        { "{}", R"({"proxy":{"auth":{"username":""}}})", false },
        { R"({"a":1})", R"({"a":1.0})", true },
        { R"({"a":{"b":[1,2]}})", R"({"a":{"b":[2,1]}})", false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        EXPECT_EQ(settings(row.a) == settings(row.b), row.equal);
        EXPECT_EQ(settings(row.a) != settings(row.b), !row.equal);
    }
}

TEST(SelfSettings, ResetToDefaultsTouchesOnlyItsKeys)
{
    SelfSettings value = settings(R"({"ui":{"hotkey":"x"},"ordering":{"local":[]},"install_location":"/opt",
        "autostart":false,"proxy":{"enabled":true,"host":"h","port":1,"auth":{"username":"u"}},
        "update":{"install_automatically":false,"filter":{"branch_filter":{"branch":"b"}}},
        "statistics":{"allow":true},"tools":{"update_all_automatically":true},"shell_scripts":{"enabled":true},
        "projects":{"/p":{"favorite":true}},"halvorn_account":{"active":"a"}})");
    value.resetToDefaults();
    EXPECT_EQ(value.toJson(), object(R"({"autostart":true,"proxy":{"enabled":true,"host":"h","port":1,"auth":{}},
        "update":{"filter":{"quality_filter":{"order_value":10000}}},
        "statistics":{"allow":true},"tools":{"update_all_automatically":true},"shell_scripts":{"enabled":true},
        "projects":{"/p":{"favorite":true}},"halvorn_account":{"active":"a"}})"));
}
