#pragma once

#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>

class SecretStore;

// The program's door to the desktop keychain (service "Ambrel"). Callers on
// any thread read a cache and request reads and writes through signals; the
// keychain itself is only touched on the thread this object lives on (the
// main thread).
class KeychainAccess : public QObject {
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

    void doReadFromKeychain(QString key);
    void doWriteToKeychain(QString key, QString value);

signals:
    void writeToKeychain(QString key, QString secret);
    void writeJsonToKeychain(QString key, QJsonObject secret);
    void fetchFromKeychain(QString key);
    // Overwrites the entry with an empty text.
    void resetInKeychain(QString key);

private:
    void connectRequests();
    bool checkMainThread(int line) const;

    std::unique_ptr<SecretStore> m_ownStore;
    SecretStore* m_store;
    QMutex m_cacheMutex;
    QMap<QString, QString> m_cache;
    // Writes started per key, so that a read which started before a later
    // write cannot put the older keychain value back into the cache.
    QMap<QString, quint64> m_writeGenerations;
};
