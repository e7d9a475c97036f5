#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

// Throw-away keys, certificates and signed documents for the signature tests,
// made in memory with the OpenSSL API. Keys are 2048 bits to keep tests quick.
class TestPki {
public:
    struct Certificate {
        std::shared_ptr<EVP_PKEY> key;
        std::shared_ptr<X509> cert;
        QByteArray pem() const;
    };

    struct Signer {
        Certificate certificate;
        const EVP_MD* digest;
    };

    struct SignOptions {
        bool detached = false;
        bool carryCertificates = true;
    };

    static std::shared_ptr<EVP_PKEY> makeKey(unsigned int bits = 2048);
    // A self-signed root with the extensions strict verification requires.
    static Certificate makeRoot(const QString& commonName, std::shared_ptr<EVP_PKEY> key);
    // A feed-signing certificate issued by issuer, valid from notBeforeDays to
    // notAfterDays relative to now (negative values lie in the past), signed
    // by the issuer with certificateDigest.
    static Certificate makeSigner(const Certificate& issuer, const QString& commonName, std::shared_ptr<EVP_PKEY> key,
        int notBeforeDays = -1, int notAfterDays = 365, const EVP_MD* certificateDigest = EVP_sha256());
    // CMS SignedData in DER over content, one signer info per signer in order.
    static QByteArray sign(const QByteArray& content, const QList<Signer>& signers, SignOptions options);
    static QByteArray sign(const QByteArray& content, const QList<Signer>& signers) { return sign(content, signers, SignOptions()); }
};
