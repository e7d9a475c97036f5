#pragma once

#include <openssl/x509_vfy.h>

// Owns the certificate store that holds the one trusted root.
class SignatureManagerPrivate {
public:
    explicit SignatureManagerPrivate(X509_STORE* store);
    virtual ~SignatureManagerPrivate();

    SignatureManagerPrivate(const SignatureManagerPrivate&) = delete;
    SignatureManagerPrivate& operator=(const SignatureManagerPrivate&) = delete;

    X509_STORE* store() const { return m_store; }

private:
    X509_STORE* m_store;
};
