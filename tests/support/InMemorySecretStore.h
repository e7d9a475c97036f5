#pragma once

#include "account/SecretStore.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>

#include <optional>

// A secret store held in memory, for tests that must not touch a keychain.
// Operations finish in a later turn of the context's event loop, as keychain
// jobs do.
class InMemorySecretStore : public SecretStore {
public:
    void read(const QString& service, const QString& key, QObject* context, ReadDone done) override;
    void write(const QString& service, const QString& key, const QString& secret, QObject* context, WriteDone done) override;

    // The stored secret, or no value when the entry does not exist.
    std::optional<QString> secret(const QString& service, const QString& key) const;
    void setSecret(const QString& service, const QString& key, const QString& secret);
    // While set, every operation fails with this text; an empty text clears it.
    void setFailure(const QString& error);
    int readCount() const;
    // While held, reads are answered only when released (a slow keychain).
    void holdReads();
    void releaseReads();
    int writeCount() const;

private:
    mutable QMutex m_mutex;
    QMap<QPair<QString, QString>, QString> m_secrets;
    QString m_failure;
    bool m_readsHeld = false;
    QList<std::function<void()>> m_heldReads;
    int m_reads = 0;
    int m_writes = 0;
};
