#pragma once

#include "foundation/Result.h"
#include "foundation/SettingsKeychain.h"

#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QWaitCondition>

#include <memory>
#include <optional>

class SecretStore;

// The program's door to the desktop keychain (service "Ambrel"). Callers on
// any thread read a cache and request reads and writes through signals; the
// keychain itself is only touched on the thread this object lives on (the
// main thread).
class KeychainAccess : public QObject, public SettingsKeychain {
    Q_OBJECT
public:
    // Uses the desktop keychain.
    explicit KeychainAccess(QObject* parent);
    // Uses `store`, which must outlive this object.
    KeychainAccess(QObject* parent, SecretStore* store);
    ~KeychainAccess() override;

    // The cached value of `key`; when none is cached, requests a read and
    // returns an empty text at once.
    QString getOrFetchFromKeychain(const QString& key);

    // Writes `value` to the cache at once, so that every later caller on any
    // thread sees it, and asks the main thread for the keychain job. A queued
    // request that this write overtakes no longer changes the cache.
    void writeJsonNow(const QString& key, const QJsonObject& value);

    // What a read of the keychain gives, for a worker that cannot go on
    // without it: the cached value when there is one, otherwise the outcome
    // of a new read (no value when the entry does not exist). Waits at most
    // `timeoutMs`; must not be called on the main thread.
    Result<std::optional<QString>> readAndWait(const QString& key, int timeoutMs);

    // SettingsKeychain: the same requests as the signals below.
    QString readCachedOrFetch(const QString& key) override { return getOrFetchFromKeychain(key); }
    void requestWrite(const QString& key, const QString& value) override { emit writeToKeychain(key, value); }
    void requestReset(const QString& key) override { emit resetInKeychain(key); }
    void requestFetch(const QString& key) override { emit fetchFromKeychain(key); }

    void doReadFromKeychain(const QString& key);
    void doWriteToKeychain(const QString& key, const QString& value);

signals:
    void writeToKeychain(QString key, QString secret);
    void writeJsonToKeychain(QString key, QJsonObject secret);
    void fetchFromKeychain(QString key);
    // Overwrites the entry with an empty text.
    void resetInKeychain(QString key);

private:
    void connectRequests();
    bool checkMainThread(int line) const;
    void startWrite(const QString& key, const QString& value);

    std::unique_ptr<SecretStore> m_ownStore;
    SecretStore* m_store;
    QMutex m_cacheMutex;
    QMap<QString, QString> m_cache;
    // Writes started per key, so that a read which started before a later
    // write cannot put the older keychain value back into the cache.
    QMap<QString, quint64> m_writeGenerations;
    // Reads finished per key and their latest failure, for readAndWait.
    QMap<QString, quint64> m_readsFinished;
    QMap<QString, QString> m_readFailures;
    QWaitCondition m_readFinished;
};
