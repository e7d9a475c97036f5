/*
 * Makes RSA keys, X.509 certificates and CMS documents through OpenSSL. The usual path is a key, a
 * root made with it, signers issued by that root, then a document signed by them. Roots and
 * signers start from the same unsigned certificate and add their issuer name and extensions before
 * the signature. Where a result is checked, failure throws std::runtime_error.
 */
#include "TestPki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace {

void check(bool condition, const char* what)
{
    if (!condition)
        throw std::runtime_error(what);
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    // The context tells OpenSSL where to take key identifiers from: "hash" uses the subject's
    // public key and "keyid" the issuer's identifier. The key must therefore be set before
    // extensions are added.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    // X509_add_ext stores a copy, so the extension is still ours to free.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

std::shared_ptr<X509> newCertificate(const QString& commonName, EVP_PKEY* key, int notBeforeDays, int notAfterDays)
{
    std::shared_ptr<X509> cert(X509_new(), &X509_free);
    check(cert != nullptr, "X509_new");
    // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof(serial));
    // Clearing the top bit keeps the serial positive and setting the lowest keeps its first byte
    // from being zero: 0x80 becomes 0x00, then 0x01. Random serials matter because CMS finds a
    // signer's certificate by issuer and serial.
    serial[0] &= 0x7f;
    serial[0] |= 0x01;
    BIGNUM* number = BN_bin2bn(serial, sizeof(serial), nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    // Days become seconds relative to now: -30 gives -2592000.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), long(notBeforeDays) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), long(notAfterDays) * 86400);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Ambrel Tests"), -1, -1, 0);
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()), -1, -1, 0);
    X509_set_pubkey(cert.get(), key);
    return cert;
}

} // namespace

QByteArray TestPki::Certificate::pem() const
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The pointer leads into the BIO's own buffer, so the bytes are copied before the BIO is
    // freed.
    QByteArray result(data, int(size));
    BIO_free(bio);
    return result;
}

std::shared_ptr<EVP_PKEY> TestPki::makeKey(unsigned int bits)
{
    std::shared_ptr<EVP_PKEY> key(EVP_RSA_gen(bits), &EVP_PKEY_free);
    check(key != nullptr, "EVP_RSA_gen");
    return key;
}

TestPki::Certificate TestPki::makeRoot(const QString& commonName, std::shared_ptr<EVP_PKEY> key)
{
    // Starting a day back makes the root valid at once.
    std::shared_ptr<X509> cert = newCertificate(commonName, key.get(), -1, 3650);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Signers copy this identifier into their authority key identifier, so the root must carry it
    // before it issues any.
    addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers the names, dates and extensions set above.
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "X509_sign root");
    return { key, cert };
}

TestPki::Certificate TestPki::makeSigner(const Certificate& issuer, const QString& commonName, std::shared_ptr<EVP_PKEY> key,
    int notBeforeDays, int notAfterDays, const EVP_MD* certificateDigest)
{
    std::shared_ptr<X509> cert = newCertificate(commonName, key.get(), notBeforeDays, notAfterDays);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer.cert.get()));
    addExtension(cert.get(), issuer.cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), issuer.cert.get(), NID_key_usage, "critical,digitalSignature,nonRepudiation");
    // OpenSSL's S/MIME signing purpose accepts this extended key usage.
    addExtension(cert.get(), issuer.cert.get(), NID_ext_key_usage, "emailProtection");
    addExtension(cert.get(), issuer.cert.get(), NID_subject_key_identifier, "hash");
    addExtension(cert.get(), issuer.cert.get(), NID_authority_key_identifier, "keyid:always");
    // The issuer's key signs, not the new certificate's own.
    check(X509_sign(cert.get(), issuer.key.get(), certificateDigest) > 0, "X509_sign signer");
    return { key, cert };
}

QByteArray TestPki::sign(const QByteArray& content, const QList<Signer>& signers, SignOptions options)
{
    // CMS_PARTIAL keeps the structure open so that signers can be added one by one. CMS_BINARY
    // prevents line ends from being turned into CRLF, which would change the content.
    const unsigned int flags = CMS_PARTIAL | CMS_BINARY | (options.detached ? CMS_DETACHED : 0u);
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
    check(cms != nullptr, "CMS_sign");
    for (const Signer& signer : signers) {
        // CMS_NOCERTS leaves the signer's certificate out of the document, so a verifier has to
        // get it elsewhere.
        const unsigned int signerFlags = CMS_BINARY | (options.carryCertificates ? 0u : CMS_NOCERTS);
        check(CMS_add1_signer(cms, signer.certificate.cert.get(), signer.certificate.key.get(), signer.digest, signerFlags) != nullptr,
            "CMS_add1_signer");
    }
    BIO* input = BIO_new_mem_buf(content.constData(), content.size());
    // Digests the content and makes the signatures, so it must follow the last added signer.
    check(CMS_final(cms, input, nullptr, flags) > 0, "CMS_final");
    BIO_free(input);

    BIO* output = BIO_new(BIO_s_mem());
    check(i2d_CMS_bio(output, cms) > 0, "i2d_CMS_bio");
    char* data = nullptr;
    const long size = BIO_get_mem_data(output, &data);
    QByteArray result(data, int(size));
    BIO_free(output);
    CMS_ContentInfo_free(cms);
    return result;
}
