#include "account/KeychainAccess.h"

#include "account/QtKeychainSecretStore.h"
#include "support/InMemorySecretStore.h"
#include "support/PrivateSessionBus.h"
#include "support/ScopedEnvironment.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>

#include <thread>

namespace {

const QString SERVICE = QStringLiteral("Ambrel");

// Runs the queued work of the main thread, so that pending store callbacks end.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

TEST(KeychainAccess, ReadsOnceThenServesTheCache)
{
    InMemorySecretStore store;
    store.setSecret(SERVICE, "stored", "value");
    KeychainAccess keychain(nullptr, &store);

    EXPECT_EQ(keychain.getOrFetchFromKeychain("stored"), "");
    EXPECT_EQ(store.readCount(), 1);
    settle();
    EXPECT_EQ(keychain.getOrFetchFromKeychain("stored"), "value");
    EXPECT_EQ(store.readCount(), 1);

    // A key the keychain does not hold is asked for again on every call.
    EXPECT_EQ(keychain.getOrFetchFromKeychain("missing"), "");
    settle();
    EXPECT_EQ(keychain.getOrFetchFromKeychain("missing"), "");
    settle();
    EXPECT_EQ(store.readCount(), 3);
}

TEST(KeychainAccess, WritesUpdateTheCacheAtOnceEvenWhenTheyFail)
{
    InMemorySecretStore store;
    KeychainAccess keychain(nullptr, &store);

    emit keychain.resetInKeychain("proxy");
    EXPECT_EQ(keychain.getOrFetchFromKeychain("proxy"), "");
    EXPECT_EQ(store.readCount(), 0);
    EXPECT_EQ(store.secret(SERVICE, "proxy"), std::optional<QString>(""));

    emit keychain.writeJsonToKeychain("tokens", QJsonObject());
    emit keychain.writeJsonToKeychain("json", QJsonObject { { "a", 1 }, { "b", QJsonObject { { "c", "d e" } } } });
    EXPECT_EQ(store.secret(SERVICE, "tokens"), std::optional<QString>("{}"));
    EXPECT_EQ(store.secret(SERVICE, "json"), std::optional<QString>(R"({"a":1,"b":{"c":"d e"}})"));

    store.setFailure("keychain locked");
    emit keychain.writeToKeychain("proxy", "new");
    settle();
    EXPECT_EQ(keychain.getOrFetchFromKeychain("proxy"), "new");
    EXPECT_EQ(store.secret(SERVICE, "proxy"), std::optional<QString>(""));
}

TEST(KeychainAccess, RequestsFromWorkersRunOnTheMainThread)
{
    InMemorySecretStore store;
    KeychainAccess keychain(nullptr, &store);
    std::thread worker([&] { emit keychain.writeToKeychain("key", "from worker"); });
    worker.join();
    EXPECT_EQ(store.writeCount(), 0);
    ASSERT_TRUE(waitUntil([&] { return store.writeCount() == 1; }));
    EXPECT_EQ(keychain.getOrFetchFromKeychain("key"), "from worker");
}

TEST(KeychainAccess, AReadStartedBeforeAWriteDoesNotRestoreTheOldValue)
{
    InMemorySecretStore store;
    store.setSecret(SERVICE, "key", "old");
    KeychainAccess keychain(nullptr, &store);
    EXPECT_EQ(keychain.getOrFetchFromKeychain("key"), "");
    emit keychain.writeToKeychain("key", "new");
    settle();
    EXPECT_EQ(keychain.getOrFetchFromKeychain("key"), "new");
}

TEST(QtKeychainSecretStore, NeverFallsBackToPlainText)
{
    // A keyring installed on the machine would be started on demand and ask
    // for a new password on the screen; the bus of this test starts nothing.
    if (!PrivateSessionBus::isChild("AMBREL_PLAIN_TEXT_CHILD")) {
        const PrivateSessionBus::Outcome outcome
            = PrivateSessionBus::runTest("QtKeychainSecretStore.NeverFallsBackToPlainText", "AMBREL_PLAIN_TEXT_CHILD");
        EXPECT_EQ(outcome.exitCode, 0) << outcome.output.toStdString();
        EXPECT_TRUE(outcome.output.contains("[  PASSED  ] 1 test")) << outcome.output.toStdString();
        return;
    }
    // On a KDE desktop without a reachable wallet the keychain library can
    // store secrets in a plain settings file; the test bus has no wallet, so
    // the write must fail instead, and the secret appear nowhere on disk.
    ScopedEnvironment environment;
    environment.set("XDG_CURRENT_DESKTOP", "KDE");
    environment.set("KDE_SESSION_VERSION", "5");
    const QString secret = QStringLiteral("plain-text-canary-8c1f");
    QtKeychainSecretStore store;
    QObject context;
    bool finished = false;
    Result<void> result;
    store.write("Ambrel-test", "canary", secret, &context, [&](const Result<void>& outcome) {
        result = outcome;
        finished = true;
    });
    ASSERT_TRUE(waitUntil([&] { return finished; }, 60000));
    // The finished job goes away in a later turn of the event loop.
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_FALSE(result.ok);
    QDirIterator files(QDir::homePath(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(secret.toUtf8())) << file.fileName().toStdString();
    }
}
