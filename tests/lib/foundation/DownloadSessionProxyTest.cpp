/*
 * Checks how a download session answers a proxy that demands a login: with stored credentials,
 * with wrong ones and with none. The fixture routes the whole process through a local server, and
 * each test then downloads from a host name that only this proxy answers for. Credentials have to
 * be in the settings before the session runs, which useCredentials ensures by waiting for them.
 */
#include "foundation/DownloadSession.h"

#include "DownloadSessionFixture.h"
#include "LogCapture.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkProxy>

#include <atomic>

namespace {

// A proxy that asks for Basic credentials and, once given the right ones,
// answers the request itself.
class ProxyTest : public DownloadSessionTest {
protected:
    ProxyTest()
        : proxy([this](const Request& request) {
            Response response;
            // A request without the header fails this comparison too, so a first attempt without
            // credentials also gets the 407.
            if (request.header("Proxy-Authorization") != "Basic " + QByteArray("user:right").toBase64()) {
                ++challenges;
                response.status = 407;
                response.setHeader("Proxy-Authenticate", "Basic realm=\"test\"");
                return response;
            }
            response.body = "through " + request.target;
            return response;
        })
    {
        // The network layer never proxies loopback addresses: the requests
        // below name a host that only the proxy "knows".
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port()));
    }
    // The application proxy is process-wide; left set, it would send the requests of later tests
    // to a server that is gone.
    ~ProxyTest() override { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    void useCredentials(const QString& user, const QString& password)
    {
        changeSettings("proxy", QJsonObject { { "auth", QJsonObject { { "username", user } } } });
        secrets.setSecret("Ambrel", "system-proxy", password);
        settings.fetchProxyPassword();
        // The user name comes from the settings, the password from the secret store; waiting here
        // keeps a download from starting before the password is loaded.
        ASSERT_TRUE(waitUntil([&] { return settings.getProxyPassword() == password; }));
    }

    std::atomic<int> challenges { 0 };
    TestHttpServer proxy;
};

TEST_F(ProxyTest, StoredCredentialsAnswerTheProxy)
{
    useCredentials("user", "right");
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    const DownloadResult result = get("http://downloads.invalid/tool", &output);
    EXPECT_TRUE(result.ok) << result.error().toStdString();
    EXPECT_EQ(output.data(), "through http://downloads.invalid/tool");
}

TEST_F(ProxyTest, WrongCredentialsAreOfferedFourTimesThenForgotten)
{
    LogCapture log;
    useCredentials("user", "wrong");
    auto progress = makeProgress();
    int failures = 0;
    // get would build a new session for each request, and the count would start again each time.
    onWorker([&](DownloadSession& session) {
        // One session: the attempts are counted per session.
        for (int i = 0; i < 6; ++i) {
            QBuffer output;
            output.open(QIODevice::WriteOnly);
            failures += !session.get("http://downloads.invalid/tool", std::nullopt, &output, 0, progress.get(), std::nullopt).ok;
        }
    });
    EXPECT_EQ(failures, 6);
    // Ends once the rejected password has left the store, whether its entry was removed or
    // overwritten.
    ASSERT_TRUE(waitUntil([&] { return secrets.secret("Ambrel", "system-proxy").value_or("gone") != "wrong"; }));
    EXPECT_EQ(log.countStartingWith("Using username"), 4);
    EXPECT_EQ(log.countStartingWith("Exceed proxy authentication attempts limit"), 1);
    EXPECT_EQ(secrets.secret("Ambrel", "system-proxy").value_or("gone"), "");
}

TEST_F(ProxyTest, MissingCredentialsAreAskedFor)
{
    QMutex mutex;
    QStringList asked;
    // A direct connection runs the lambda in the emitting thread, possibly the worker, hence the
    // mutex around the list.
    QObject::connect(
        &settings, &SettingsManager::proxyCredentialsRequired, &settings,
        [&](const QString& proxyUrl) {
            QMutexLocker lock(&mutex);
            asked << proxyUrl;
        },
        Qt::DirectConnection);
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    EXPECT_FALSE(get("http://downloads.invalid/tool", &output).ok);
    QMutexLocker lock(&mutex);
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.first(), QString("127.0.0.1:%1").arg(proxy.port()));
}

} // namespace
