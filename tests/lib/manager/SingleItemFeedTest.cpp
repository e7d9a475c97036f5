/*
 * Follows a driftel from its URL to the installed tool. A signed feed document is put on a local
 * server, DriftelManager fetches and verifies it and emits proposeInstallItem, and installDriftel
 * then installs an entry that was proposed. The fixture records the proposals, and its helpers
 * wait for the background work to end before a test looks at the outcome. The order matters: an
 * entry that was not proposed first is refused.
 */
#include "ManagerWorld.h"

#include "foundation/Build.h"
#include "manager/DriftelManager.h"
#include "manager/UpdateManager.h"
#include "support/IdleUpdateManager.h"
#include "support/MessageRecorder.h"
#include "support/RemoteHostThroughProxy.h"
#include "support/TestHttpServer.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

// Must be a build that the demo feed offers for linux. SetUp filters by it, and without a match
// its last assertion stops the tests.
const QString BUILD = QStringLiteral("261.2300.15");
// Documents signed with these keys pass the verification of the world's signature manager; the
// test with foreign keys shows the opposite.
const QString KEYS = QStringLiteral(AMBREL_BINARY_DIR "/feed-keys");

QString driftelUrl(const QString& address) { return "halvorn://ambrel/driftel?url=" + QString::fromUtf8(QUrl::toPercentEncoding(address)); }

class SingleItemFeed : public ::testing::Test {
protected:
    void SetUp() override
    {
        const Result<void> started = world.start();
        ASSERT_TRUE(started.ok) << started.error.toStdString();
        driftel = std::make_unique<DriftelManager>(world.signatureManager.get(), world.settings.get(), &world.progress,
            QList<RemoteFeedItemInstallHandler*> { &updateManager, world.manager.get() }, &world.notifications, nullptr);
        // Connected without a context object, the lambda runs in the thread that emits the signal,
        // so the list is guarded by a mutex.
        QObject::connect(driftel.get(), &DriftelManager::proposeInstallItem, [this](const RemoteFeedItem& item) {
            QMutexLocker locker(&m_proposedGuard);
            m_proposed << item.getApplicationType() + " " + item.getBuild();
        });
        // The edit function changes nothing: the entries are wanted as the demo feed has them.
        const QJsonArray entries = world.demoFeedWith("demo-lite", [](QJsonObject&) {}).value("entries").toArray();
        for (const QJsonValue& value : entries) {
            const QJsonObject entry = value.toObject();
            if (entry.value("build") == BUILD && entry.value("package").toObject().value("os") == "linux")
                linuxEntries.insert(entry.value("id").toString(), entry);
        }
        // entry() returns an empty object for an unknown type, so a missing demo-lite is caught
        // here and not in a later, less clear failure.
        ASSERT_TRUE(linuxEntries.contains("demo-lite"));
    }

    // A signed document with the entries, served by the publisher at path.
    QString publish(const QString& path, const QJsonArray& entries, const QString& keys = KEYS)
    {
        const QJsonObject document { { "feed_generation_time", "2026-01-15T10:00:00.000Z" }, { "entries", entries } };
        const Result<QByteArray> signedDocument = LocalPublisher::signFeed(keys, QJsonDocument(document).toJson());
        // A fatal assertion cannot be used in a function that returns a value, so a failure here
        // is recorded and the test goes on.
        EXPECT_TRUE(signedDocument.ok) << signedDocument.error.toStdString();
        EXPECT_TRUE(world.publisher.putFile(path, signedDocument.value));
        return world.publisher.url(path).toString();
    }

    QJsonObject entry(const QString& type) const { return linuxEntries.value(type); }

    QJsonObject ownEntry(const QString& build) const
    {
        // The package stays that of demo-lite, which is enough because the tests propose this
        // entry but never install it.
        QJsonObject own = entry("demo-lite");
        own.insert("id", "Ambrel");
        own.insert("build", build);
        return own;
    }

    // Handles the URL and waits until its work has ended; what the user saw.
    QStringList handle(const QString& address)
    {
        // Earlier errors stay in the list, so just those added after this point are returned. A
        // test can therefore handle several addresses in a row.
        const int before = world.notifications.errors().size();
        driftel->handleUrl(QUrl(driftelUrl(address)));
        // The fetch may still be running when handleUrl returns; without the wait, errors and
        // proposals could be read too early.
        EXPECT_TRUE(world.waitUntilNoTaskRuns());
        return world.notifications.errors().mid(before);
    }

    QStringList proposed() const
    {
        QMutexLocker locker(&m_proposedGuard);
        return m_proposed;
    }

    int requestsFor(const QString& path) const
    {
        int count = 0;
        for (const QJsonValue& request : world.publisher.requests())
            count += request.toObject().value("path").toString() == path ? 1 : 0;
        return count;
    }

    void install(const QJsonObject& item)
    {
        // The entry travels under "feed_item", the key installDriftel reads it from.
        driftel->installDriftel({ { "feed_item", item } });
        ASSERT_TRUE(world.waitUntilNoTaskRuns());
    }

    ManagerWorld world;
    IdleUpdateManager updateManager;
    std::unique_ptr<DriftelManager> driftel;
    QMap<QString, QJsonObject> linuxEntries;
    // Mutable because proposed() is const and still has to lock it.
    mutable QMutex m_proposedGuard;
    QStringList m_proposed;
};

// The start of the message tells the stage that refused a document: "Cannot download" for the
// fetch, "Cannot read" for the signature, and "Wrong driftel file format" for a verified document
// without exactly one entry.
TEST_F(SingleItemFeed, OneEntryIsProposedAndEveryOtherDocumentIsRefusedWithItsReason)
{
    EXPECT_EQ(handle(publish("/d/one.signed", { entry("demo-lite") })), QStringList());
    EXPECT_EQ(proposed(), QStringList { "demo-lite " + BUILD });

    EXPECT_EQ(handle(publish("/d/two.signed", { entry("demo-lite"), entry("demo-ide") })),
        QStringList { "Wrong driftel file format, expected exactly one item" });
    EXPECT_EQ(handle(publish("/d/none.signed", {})), QStringList { "Wrong driftel file format, expected exactly one item" });

    // One byte more than 1 MiB (1048576). The content is not a signed document either, but the
    // message shows that it was stopped while downloading.
    ASSERT_TRUE(world.publisher.putFile("/d/large.signed", QByteArray(1048577, 'x')));
    const QStringList large = handle(world.publisher.url("/d/large.signed").toString());
    ASSERT_EQ(large.size(), 1);
    EXPECT_TRUE(large.first().startsWith("Cannot download package description: ")) << large.first().toStdString();

    // The same entry signed with fresh keys: the document is well formed and its download
    // succeeds, so the signature alone is at fault.
    QTemporaryDir otherKeys;
    ASSERT_TRUE(LocalPublisher::makeKeys(otherKeys.path()).ok);
    const QStringList badlySigned = handle(publish("/d/foreign.signed", { entry("demo-lite") }, otherKeys.path()));
    ASSERT_EQ(badlySigned.size(), 1);
    EXPECT_TRUE(badlySigned.first().startsWith("Cannot read package description: ")
        && badlySigned.first().contains("Signature verification failure"))
        << badlySigned.first().toStdString();

    const QStringList missing = handle(world.publisher.url("/d/missing.signed").toString());
    ASSERT_EQ(missing.size(), 1);
    EXPECT_TRUE(missing.first().startsWith("Cannot download package description: ")) << missing.first().toStdString();
    // Still the one proposal of the first document; none of the refused ones added another.
    EXPECT_EQ(proposed().size(), 1);
}

TEST_F(SingleItemFeed, OnlyHttpsOrALocalHttpAddressIsFetched)
{
    const QString path = "/d/one.signed";
    // The document itself is acceptable, so a refusal below can come from the address alone.
    publish(path, { entry("demo-lite") });
    const QString port = QString::number(world.publisher.port());
    const QString refused = "Cannot download package description: Only an https address, or an http address of this computer, is accepted";

    // 0.0.0.0 reaches this computer too, but is no loopback address: no request.
    for (const QString& address :
        { "http://0.0.0.0:" + port + path, "ftp://127.0.0.1:" + port + path, QString(), QString("/d/one.signed") })
        EXPECT_EQ(handle(address), QStringList { refused }) << address.toStdString();
    // No request arrived, so these addresses are refused before a connection is made and not after
    // a failed fetch.
    EXPECT_EQ(requestsFor(path), 0);
    EXPECT_TRUE(proposed().isEmpty());

    // The host name is matched without case. The single request also confirms that the path
    // counted above is the right one.
    EXPECT_EQ(handle("http://LOCALHOST:" + port + path), QStringList());
    EXPECT_EQ(requestsFor(path), 1);
    EXPECT_EQ(proposed(), QStringList { "demo-lite " + BUILD });
}

TEST_F(SingleItemFeed, ALocalHttpAddressIsNotFollowedToAnotherMachine)
{
    // Plays the other machine: requests for feeds.example are led to this server, so a followed
    // redirect would show up in its request list.
    TestHttpServer proxy([](const TestHttpServer::Request&) { return TestHttpServer::Response {}; });
    const RemoteHostThroughProxy watched("feeds.example", proxy.port());
    TestHttpServer local([](const TestHttpServer::Request&) {
        TestHttpServer::Response response;
        response.status = 302;
        response.setHeader("Location", "http://feeds.example/one.signed");
        return response;
    });

    const QStringList errors = handle(local.url("/one.signed"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().startsWith("Cannot download package description: ")) << errors.first().toStdString();
    // The local address was fetched once and its redirect was received; the empty proxy list below
    // shows that it was not followed.
    EXPECT_EQ(local.requests().size(), 1);
    EXPECT_TRUE(proxy.requests().isEmpty());
    EXPECT_TRUE(proposed().isEmpty());
}

TEST_F(SingleItemFeed, AnHttpsAddressIsFetchedOverTls)
{
    QTemporaryDir keys;
    QString certificate;
    QString key;
    ASSERT_TRUE(TestHttpServer::makeSelfSignedCertificate(keys.path(), &certificate, &key));
    // Publishes the document in the usual way and reads the signed file back, so that the TLS
    // server can serve the same bytes. If the file cannot be opened the body is empty, and the
    // checks below fail.
    const QByteArray document = [&] {
        publish("/d/one.signed", { entry("demo-lite") });
        QFile file(world.publisher.rootPath() + "/d/one.signed");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    TestHttpServer server(
        [document](const TestHttpServer::Request&) {
            TestHttpServer::Response response;
            response.body = document;
            return response;
        },
        certificate, key);
    // This process trusts the throw-away certificate for the test's length.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    // Replaces the list of authorities instead of adding to it, so during the fetch this
    // certificate is the whole list.
    trusting.setCaCertificates(QSslCertificate::fromPath(certificate));
    QSslConfiguration::setDefaultConfiguration(trusting);

    EXPECT_EQ(handle(server.url("/one.signed")), QStringList());
    // The default configuration is shared by the process. handle has waited for the fetch to end,
    // so it can be put back before the checks.
    QSslConfiguration::setDefaultConfiguration(before);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(proposed(), QStringList { "demo-lite " + BUILD });
}

TEST_F(SingleItemFeed, OnlyTheProposedEntryIsInstalledIntoANewChannelWithoutAutomaticUpdates)
{
    handle(publish("/d/one.signed", { entry("demo-lite") }));
    ASSERT_EQ(proposed().size(), 1);

    // Never proposed, or proposed with another package address: nothing happens.
    QJsonObject otherPackage = entry("demo-lite");
    // A copy, as Qt's JSON objects are values: the changed package has to be inserted again below
    // to take effect.
    QJsonObject package = otherPackage.value("package").toObject();
    package.insert("url", world.publisher.url("/packages/demo-ide-" + BUILD + ".tar.gz").toString());
    otherPackage.insert("package", package);
    MessageRecorder log;
    install(entry("demo-ide"));
    install(otherPackage);
    install(QJsonObject { { "id", "demo-lite" } });
    EXPECT_FALSE(QFileInfo::exists(world.channelDir("demo-ide", "ch-0")));
    EXPECT_FALSE(QFileInfo::exists(world.channelDir("demo-lite", "ch-0")));
    // The two refusals are demo-ide, which was never proposed, and the entry with the changed
    // package address, whose id alone would have matched. The third item has just an id and fails
    // earlier, when it is turned into a feed item.
    EXPECT_EQ(log.messages(QtWarningMsg).filter("Refusing to install an item that no verified driftel proposed").size(), 2);
    EXPECT_EQ(log.messages(QtCriticalMsg).filter("Failed to restore feed item from JSON").size(), 1);

    // The refused attempts have not used up the proposal: the unchanged entry can still be
    // installed.
    install(entry("demo-lite"));
    EXPECT_TRUE(QFileInfo::exists(world.channelDir("demo-lite", "ch-0") + "/" + BUILD + "/.feed"));
    // Compared as a JSON value, so a missing setting fails the check, where toBool() would have
    // read it as false.
    EXPECT_EQ(world.channelSettings("demo-lite", "ch-0").value("install_automatically"), QJsonValue(false));
    // The refusals above were logged but not shown to the user.
    EXPECT_EQ(world.notifications.errors(), QStringList());
}

// The fixed builds work while Build::Version lies above 1.15.9999 and below 1.17.1, so they have
// to move along when the version is raised beyond that. An equal build counts as not newer.
TEST_F(SingleItemFeed, AnOwnEntryIsProposedOnlyWhenItIsNewerThanTheRunningBuild)
{
    const QStringList notNewer { "Cannot install requested item" };
    EXPECT_EQ(handle(publish("/d/same.signed", { ownEntry(Build::Version) })), notNewer);
    EXPECT_EQ(handle(publish("/d/older.signed", { ownEntry("1.15.9999") })), notNewer);
    EXPECT_TRUE(proposed().isEmpty());
    EXPECT_EQ(handle(publish("/d/newer.signed", { ownEntry("1.17.1") })), QStringList());
    EXPECT_EQ(proposed(), QStringList { "Ambrel 1.17.1" });
}

} // namespace
