/*
 * Turns a DER-encoded CMS document into its signed content, or into an error text that tells which
 * check refused it. The certificate store is built once in create() and held by
 * SignatureManagerPrivate. verify() decodes the document, refuses trailing bytes, lets CMS_verify
 * check the content and the signers' certificates against that store, and then looks at the
 * strength of the digests. The callback comes last, so content of a document that failed a check
 * is not handed out. OpenSSL queues its errors per thread, and two helpers here turn that queue
 * into text and empty it.
 */
#include "feeds/SignatureManager.h"

#include "feeds/SignatureManagerPrivate.h"

#include <QDebug>
#include <QFile>
#include <QStringList>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace {

// Every OpenSSL object is handed to one of these right after it is made, so
// each return path releases it.
using BioGuard = std::unique_ptr<BIO, decltype(&BIO_free)>;
using CmsGuard = std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)>;
using ParamGuard = std::unique_ptr<X509_VERIFY_PARAM, decltype(&X509_VERIFY_PARAM_free)>;
using CertGuard = std::unique_ptr<X509, decltype(&X509_free)>;
using StoreGuard = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

struct SignerStackFree {
    // Frees the stack only: the certificates belong to the CMS structure.
    void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};
using SignerStackGuard = std::unique_ptr<STACK_OF(X509), SignerStackFree>;

constexpr int CHAIN_SECURITY_LEVEL = 2;

// The reasons OpenSSL queued for a failed verification, oldest first, each
// with the detail text it carries ("certificate verify error (Verify error:
// certificate has expired)"). Empties the queue.
QString takeOpenSslReasons()
{
    QStringList reasons;
    const char* data = nullptr;
    int flags = 0;
    unsigned long code = 0;
    // Each call removes the oldest entry from the queue, so the loop ends when the queue is empty
    // and code is 0.
    while ((code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0) {
        QString reason = QString::fromUtf8(ERR_reason_error_string(code));
        // A code without a known text still has to show up in the message, so its number stands
        // in.
        if (reason.isEmpty())
            reason = QStringLiteral("error code %1").arg(ERR_GET_REASON(code));
        // The detail is readable text only when the flag says so; other data must not be printed
        // as a string.
        if ((flags & ERR_TXT_STRING) != 0 && data != nullptr && *data != '\0')
            reason += QStringLiteral(" (") + QString::fromUtf8(data) + QLatin1Char(')');
        // The same reason with the same detail is listed once, however often it was queued.
        if (!reasons.contains(reason))
            reasons.append(reason);
    }
    return reasons.join(QStringLiteral("; "));
}

// Gives the queue in OpenSSL's own multi-line print format, for failures outside the verification
// itself. The queue is empty afterwards, so an old error does not turn up in the text of a later
// one.
QString getAndFlushOpenSslErrors()
{
    BioGuard bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio)
        return QStringLiteral("INTERNAL: Unable to create OpenSSL memory buffer for output data");
    ERR_print_errors(bio.get());
    ERR_clear_error();
    char* data = nullptr;
    // The pointer leads into memory the BIO owns and has no terminating zero, so the returned size
    // must bound the read.
    const long size = BIO_get_mem_data(bio.get(), &data);
    const QByteArray bytes = size > 0 ? QByteArray(data, int(size)) : QByteArray();
    // The text is cut at the first zero byte, if there is one, and otherwise runs to the end of
    // the bytes.
    const QString text = QString::fromUtf8(bytes.constData(), int(qstrnlen(bytes.constData(), uint(bytes.size()))));
    if (text.isEmpty())
        return QStringLiteral("INTERNAL: Empty errors buffer");
    return text;
}

// On success the caller owns the store and must free it; on failure the guards have released
// whatever was made so far.
Result<X509_STORE*> createX509Store(const QString& caFile)
{
    QFile file(caFile);
    if (!file.open(QIODevice::ReadOnly))
        return errorResult(QStringLiteral("Failed to open ca file ") + caFile);
    const QByteArray caData = file.readAll();

    ParamGuard param(X509_VERIFY_PARAM_new(), &X509_VERIFY_PARAM_free);
    if (!param)
        return errorResult("Unable to create OpenSSL X509_VERIFY_PARAM");
    // The strict flag turns off OpenSSL's tolerance for malformed certificates. The other one also
    // checks the root's signature on itself, which OpenSSL otherwise skips.
    if (X509_VERIFY_PARAM_set_flags(param.get(), X509_V_FLAG_X509_STRICT | X509_V_FLAG_CHECK_SS_SIGNATURE) == 0)
        return errorResult(QStringLiteral("Unable to call X509_VERIFY_PARAM_set_flags: ") + getAndFlushOpenSslErrors());
    // The whole chain is held to this level: no MD5 or SHA-1 certificate
    // signatures, no RSA, DSA or DH keys below 2048 bits, no EC keys below 224.
    X509_VERIFY_PARAM_set_auth_level(param.get(), CHAIN_SECURITY_LEVEL);

    // The BIO reads caData in place, so caData must live until the certificate has been parsed.
    BioGuard caBio(BIO_new_mem_buf(caData.constData(), caData.size()), &BIO_free);
    if (!caBio)
        return errorResult("Unable to create OpenSSL memory buffer for ca data");

    // An empty file or one without a PEM certificate ends up here as a null certificate, with the
    // cause in the error queue.
    CertGuard cert(PEM_read_bio_X509_AUX(caBio.get(), nullptr, nullptr, nullptr), &X509_free);
    if (!cert)
        return errorResult(
            QStringLiteral("Unable to read X509 cert in PEM format from ") + caFile + QStringLiteral(": ") + getAndFlushOpenSslErrors());

    StoreGuard store(X509_STORE_new(), &X509_STORE_free);
    if (!store)
        return errorResult("Unable to create OpenSSL X509_STORE");
    // The store copies the parameters, so the guard may free the originals.
    if (X509_STORE_set1_param(store.get(), param.get()) == 0)
        return errorResult(QStringLiteral("Unable to call X509_STORE_set1_param: ") + getAndFlushOpenSslErrors());
    // The store takes a reference of its own, and the guard's release of the certificate does not
    // take it away from the store.
    if (X509_STORE_add_cert(store.get(), cert.get()) == 0)
        return errorResult(QStringLiteral("Unable to call X509_STORE_add_cert: ") + getAndFlushOpenSslErrors());
    return valueResult(store.release());
}

// Refuses a document as soon as one signer uses a digest shorter than 256 bits, even when its
// signature is correct. It runs after CMS_verify, which has already failed a document without
// signers; an empty list would pass the loop.
Result<void> checkDigestHash(CMS_ContentInfo* cms)
{
    STACK_OF(CMS_SignerInfo)* signerInfos = CMS_get0_SignerInfos(cms);
    const int count = sk_CMS_SignerInfo_num(signerInfos);
    for (int i = 0; i < count; ++i) {
        CMS_SignerInfo* signerInfo = sk_CMS_SignerInfo_value(signerInfos, i);
        X509_ALGOR* digestAlgorithm = nullptr;
        // Only the digest algorithm is asked for. The pointer belongs to the CMS structure and
        // must not be freed.
        CMS_SignerInfo_get0_algs(signerInfo, nullptr, nullptr, &digestAlgorithm, nullptr);
        const ASN1_OBJECT* digestObject = nullptr;
        if (digestAlgorithm)
            X509_ALGOR_get0(&digestObject, nullptr, nullptr, digestAlgorithm);

        // The lookup goes from the object identifier to OpenSSL's short name and from there to the
        // digest. An identifier OpenSSL does not know finds no digest and is refused below.
        const EVP_MD* digest = digestObject ? EVP_get_digestbyname(OBJ_nid2sn(OBJ_obj2nid(digestObject))) : nullptr;
        if (!digest) {
            const QString message = QStringLiteral("Could not get EVP_MD for signer #") + QString::number(i);
            qCritical() << message;
            return errorResult(message);
        }

        // The size is in bytes: SHA-1 has 20, which makes 160 bits and is refused, while SHA-256
        // has 32, which makes 256 and just passes.
        const int bits = EVP_MD_size(digest) * 8;
        if (bits < 256) {
            char name[1024] = {};
            OBJ_obj2txt(name, sizeof(name), digestObject, 0);
            name[sizeof(name) - 1] = '\0';
            const QString message = QStringLiteral("Digital signature hash ") + QString::fromUtf8(name)
                + QStringLiteral(" is too weak (only ") + QString::number(bits) + QStringLiteral(" bits length, required at least 256)");
            qCritical() << message;
            return errorResult(message);
        }
    }
    return valueResult();
}

// Logs the common name of each signer's certificate. It must come after a successful CMS_verify,
// since that is what ties the certificates to the signers.
void debugPrintSigners(CMS_ContentInfo* cms)
{
    SignerStackGuard signers(CMS_get0_signers(cms));
    const int count = signers ? sk_X509_num(signers.get()) : 0;
    for (int i = 0; i < count; ++i) {
        // The preset text remains when the subject has no common name, as the lookup then leaves
        // the buffer alone.
        char name[256] = "** n/a **";
        X509_NAME_get_text_by_NID(X509_get_subject_name(sk_X509_value(signers.get(), i)), NID_commonName, name, sizeof(name));
        name[sizeof(name) - 1] = '\0';
        qDebug() << "Cert" << i << "CN:" << QString::fromUtf8(name);
    }
}

} // namespace

SignatureManager::SignatureManager(SignatureManagerPrivate* d, QObject* parent)
    : QObject(parent)
    , m_d(d)
{
    // OpenSSL 3 registers its algorithms and error strings by itself; this
    // only makes sure that has happened before the first verification.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}

SignatureManager::~SignatureManager() { delete m_d; }

Result<SignatureManager*> SignatureManager::create(const QString& caFile, QObject* parent)
{
    const Result<X509_STORE*> store = createX509Store(caFile);
    if (!store.ok)
        return errorResult(store.error);
    // Ownership of the store goes to the private object, which the manager deletes in its
    // destructor.
    return valueResult(new SignatureManager(new SignatureManagerPrivate(store.value), parent));
}

// Gives the caller content that outlives the decoded document, at the price of one copy. Signed
// but empty content is a success with an empty array.
Result<QByteArray> SignatureManager::verify(const QByteArray& data) const
{
    QByteArray copy;
    // The array passed in only borrows the document's memory. Plain assignment would share that
    // borrowed pointer, which dangles once the document is freed, so the bytes are copied
    // explicitly.
    const Result<void> verified = verify(data, [&copy](const QByteArray& content) {
        if (!content.isEmpty())
            copy = QByteArray(content.constData(), content.size());
    });
    if (!verified.ok)
        return errorResult(verified.error);
    return valueResult(copy);
}

bool SignatureManager::isWholeDocument(const QByteArray& data)
{
    const auto* input = reinterpret_cast<const unsigned char*>(data.constData());
    // Decoding moves input past the structure it read, so the end of the data is reached exactly
    // when nothing follows.
    const CmsGuard cms(d2i_CMS_ContentInfo(nullptr, &input, data.size()), &CMS_ContentInfo_free);
    (void)getAndFlushOpenSslErrors();
    return cms && input == reinterpret_cast<const unsigned char*>(data.constData()) + data.size();
}

Result<void> SignatureManager::verify(const QByteArray& data, const std::function<void(const QByteArray& content)>& use) const
{
    // Decoded from the bytes in place: reading through a memory BIO would
    // copy the whole document once more.
    const auto* input = reinterpret_cast<const unsigned char*>(data.constData());
    // A truncated or malformed document gives null here, before any signature is looked at.
    CmsGuard cms(d2i_CMS_ContentInfo(nullptr, &input, data.size()), &CMS_ContentInfo_free);
    if (!cms) {
        // The detailed causes go to the log only; the caller gets the short message.
        qCritical().noquote() << "Unable to read DER-encoded CMS from input data:" << getAndFlushOpenSslErrors();
        return errorResult("Unable to read DER-encoded CMS from input data");
    }
    // The document is exactly the signed structure: bytes after it were
    // never signed, and a reader that took them in would use what nobody
    // checked.
    const qint64 rest = data.size() - (input - reinterpret_cast<const unsigned char*>(data.constData()));
    // With 1000 bytes of data and a structure of 990, rest is 10 and the message says that 10
    // bytes follow.
    if (rest > 0) {
        const QString count = rest == 1 ? QStringLiteral("1 byte follows") : QStringLiteral("%1 bytes follow").arg(rest);
        return errorResult(
            QStringLiteral("Unable to read DER-encoded CMS from input data: ") + count + QStringLiteral(" the signed document"));
    }

    // Without an output BIO the content is still read through the digests
    // and checked against every signer; it is then taken from the document
    // itself instead of from a copy.
    if (CMS_verify(cms.get(), nullptr, m_d->store(), nullptr, nullptr, 0) <= 0) {
        // Unlike the decoding errors, these reasons also reach the caller, for instance that a
        // certificate has expired.
        const QString reasons = takeOpenSslReasons();
        qCritical().noquote() << "Signature verification failure:" << reasons;
        if (reasons.isEmpty())
            return errorResult("Signature verification failure");
        return errorResult(QStringLiteral("Signature verification failure: ") + reasons);
    }

    const Result<void> digest = checkDigestHash(cms.get());
    if (!digest.ok)
        return errorResult(digest.error);

    debugPrintSigners(cms.get());

    ASN1_OCTET_STRING* const* const content = CMS_get0_content(cms.get());
    // Empty content still reaches use(), so the callback runs once for each successful
    // verification.
    if (!content || !*content || ASN1_STRING_length(*content) <= 0) {
        use(QByteArray());
        return valueResult();
    }
    // fromRawData wraps the document's own bytes, which are freed with cms when this method
    // returns.
    use(QByteArray::fromRawData(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)), ASN1_STRING_length(*content)));
    return valueResult();
}
