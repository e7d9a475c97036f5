#pragma once

#include "account/SecretStore.h"

// The desktop keychain (Secret Service or KWallet) through QtKeychain jobs.
// Secrets are never written anywhere else: when no keychain is reachable the
// operation fails.
class QtKeychainSecretStore : public SecretStore {
public:
    void read(const QString& service, const QString& key, QObject* context, ReadDone done) override;
    void write(const QString& service, const QString& key, const QString& secret, QObject* context, WriteDone done) override;
};
