/*
 * Checks SignatureManager against documents signed in memory by TestPki. Documents with SHA-256 or
 * stronger digests must give back their exact content, and a table of broken, untrusted or weak
 * ones must fail with a known error. The certificates come from SharedPki, which all tests here
 * but the one on unusable files use; tests of create() write certificate files of their own into a
 * temporary directory.
 */
#include "SharedPki.h"
#include "TestPki.h"

#include "feeds/SignatureManager.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>

namespace {

// The literal is split after \xfd because a hex escape takes every hex digit that follows and
// would swallow the 7.
const char CONTENT_BYTES[] = "\xfd"
                             "7zXZ\0 any bytes, binary and text, signed as they are\n";
// The content holds a zero byte, so its length comes from sizeof, less the closing zero. A length
// found by strlen would stop after five bytes.
const QByteArray CONTENT(CONTENT_BYTES, sizeof(CONTENT_BYTES) - 1);

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& data)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    // The QFile closes when it goes out of scope here, so the data is on disk before the caller
    // uses the path.
    return path;
}

} // namespace

TEST(SignatureManager, ReturnsTheEmbeddedContentForStrongDigests)
{
    const SharedPki& pki = SharedPki::get();
    for (const EVP_MD* digest : { EVP_sha256(), EVP_sha384(), EVP_sha512() }) {
        SCOPED_TRACE(EVP_MD_get0_name(digest));
        const Result<QByteArray> result = pki.manager->verify(TestPki::sign(CONTENT, { { pki.signer, digest } }));
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.value, CONTENT);
    }
}

TEST(SignatureManager, RefusesDocumentsThatDoNotVerify)
{
    const SharedPki& pki = SharedPki::get();
    const QByteArray good = pki.sign(CONTENT);
    QByteArray tampered = good;
    // The signed document carries the content as plain bytes, so it can be found by a search.
    const int contentAt = tampered.indexOf(CONTENT);
    ASSERT_GE(contentAt, 0);
    // Byte 10 is the space after "any". Replacing one byte keeps each DER length right, so the
    // document still parses and fails at the digest instead.
    tampered[contentAt + 10] = 'X';
    TestPki::SignOptions detached;
    detached.detached = true;
    TestPki::SignOptions withoutCertificates;
    withoutCertificates.carryCertificates = false;

    const QString unreadable = QStringLiteral("Unable to read DER-encoded CMS from input data");
    const QString failure = QStringLiteral("Signature verification failure");
    // Signer certificates the chain's security level refuses.
    const auto signerKey = TestPki::makeKey();
    // The validity days repeat the defaults only to reach the last parameter. The documents of
    // these signers use SHA-512, so the weak part is the issuer's signature on the certificate.
    const TestPki::Certificate sha1Signed
        = TestPki::makeSigner(pki.root, QStringLiteral("SHA-1 Signed Signer"), signerKey, -1, 365, EVP_sha1());
    const TestPki::Certificate md5Signed
        = TestPki::makeSigner(pki.root, QStringLiteral("MD5 Signed Signer"), signerKey, -1, 365, EVP_md5());
    // Here the certificate is signed with SHA-256 and only the signer's own key is short.
    const TestPki::Certificate smallKey = TestPki::makeSigner(pki.root, QStringLiteral("Small Key Signer"), TestPki::makeKey(1024));
    // error: the whole text, or with a reason its start; reason: a part of
    // the reason the verification gave.
    const struct {
        const char* name;
        // The rows fail at different stages. The first five do not read as exactly one DER
        // document: "trailing garbage" is 16 bytes, and a single extra byte has its own singular
        // wording. The next group parses but fails verification. The last three have good
        // certificates but a weak message digest.
        QByteArray document;
        QString error;
        // Left empty for an error that is compared whole. In the last row the first signer is
        // strong and the second uses SHA-1, so one strong signature must not make up for a weak
        // one.
        QString reason;
    } cases[] = {
        { "empty input", QByteArray(), unreadable, {} },
        { "not DER", QByteArray("plain text, not a signed document"), unreadable, {} },
        { "truncated", good.left(good.size() / 2), unreadable, {} },
        { "bytes after the document", good + QByteArray("trailing garbage"), unreadable,
            QStringLiteral("16 bytes follow the signed document") },
        { "one zero byte after the document", good + QByteArray(1, '\0'), unreadable,
            QStringLiteral("1 byte follows the signed document") },
        { "content changed after signing", tampered, failure, QStringLiteral("verification failure") },
        { "signer under an untrusted root", TestPki::sign(CONTENT, { { pki.untrustedSigner, EVP_sha512() } }), failure,
            QStringLiteral("unable to get local issuer certificate") },
        { "signed by the untrusted root itself", TestPki::sign(CONTENT, { { pki.untrustedRoot, EVP_sha512() } }), failure,
            QStringLiteral("self-signed certificate") },
        { "expired signer", TestPki::sign(CONTENT, { { pki.expiredSigner, EVP_sha512() } }), failure,
            QStringLiteral("certificate has expired") },
        { "signer certificate not carried", TestPki::sign(CONTENT, { { pki.signer, EVP_sha512() } }, withoutCertificates), failure,
            QStringLiteral("signer certificate not found") },
        { "detached signature", TestPki::sign(CONTENT, { { pki.signer, EVP_sha512() } }, detached), failure, QStringLiteral("no content") },
        { "signer certificate signed with SHA-1", TestPki::sign(CONTENT, { { sha1Signed, EVP_sha512() } }), failure,
            QStringLiteral("CA signature digest algorithm too weak") },
        { "signer certificate signed with MD5", TestPki::sign(CONTENT, { { md5Signed, EVP_sha512() } }), failure,
            QStringLiteral("CA signature digest algorithm too weak") },
        { "signer key of 1024 bits", TestPki::sign(CONTENT, { { smallKey, EVP_sha512() } }), failure,
            QStringLiteral("EE certificate key too weak") },
        { "SHA-1", TestPki::sign(CONTENT, { { pki.signer, EVP_sha1() } }),
            QStringLiteral("Digital signature hash sha1 is too weak (only 160 bits length, required at least 256)"), {} },
        { "SHA-224", TestPki::sign(CONTENT, { { pki.signer, EVP_sha224() } }),
            QStringLiteral("Digital signature hash sha224 is too weak (only 224 bits length, required at least 256)"), {} },
        { "second of two signers weak", TestPki::sign(CONTENT, { { pki.signer, EVP_sha512() }, { pki.secondSigner, EVP_sha1() } }),
            QStringLiteral("Digital signature hash sha1 is too weak (only 160 bits length, required at least 256)"), {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<QByteArray> result = pki.manager->verify(c.document);
        EXPECT_FALSE(result.ok);
        if (c.reason.isEmpty()) {
            EXPECT_EQ(result.error, c.error);
        } else {
            // The separator is part of the check, so an error that lacks a reason fails here. The
            // reason is only searched for, since other text may surround it.
            EXPECT_TRUE(result.error.startsWith(c.error + QStringLiteral(": "))) << result.error.toStdString();
            EXPECT_TRUE(result.error.contains(c.reason)) << result.error.toStdString();
        }
        // A refused document must not hand out its content, even where the signature itself is
        // sound and only the digest is too weak.
        EXPECT_TRUE(result.value.isEmpty());
    }
}

TEST(SignatureManager, TwoStrongSignersVerify)
{
    const SharedPki& pki = SharedPki::get();
    // The two signers use different digests, both at or above the 256-bit minimum.
    const Result<QByteArray> result
        = pki.manager->verify(TestPki::sign(CONTENT, { { pki.signer, EVP_sha256() }, { pki.secondSigner, EVP_sha512() } }));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.value, CONTENT);
}

TEST(SignatureManager, CreateReportsUnusableCertificateFiles)
{
    QTemporaryDir dir;
    // Nothing creates this file; only the directory exists.
    const QString missing = dir.filePath(QStringLiteral("missing.crt"));
    const Result<SignatureManager*> noFile = SignatureManager::create(missing, nullptr);
    EXPECT_FALSE(noFile.ok);
    EXPECT_EQ(noFile.error, QStringLiteral("Failed to open ca file ") + missing);

    const QString notPem = writeFile(dir, QStringLiteral("not-pem.crt"), "no certificate here\n");
    const Result<SignatureManager*> noCertificate = SignatureManager::create(notPem, nullptr);
    EXPECT_FALSE(noCertificate.ok);
    const QString lead = QStringLiteral("Unable to read X509 cert in PEM format from ") + notPem + QStringLiteral(": ");
    EXPECT_TRUE(noCertificate.error.startsWith(lead)) << noCertificate.error.toStdString();
    // Some reason must follow the colon; its wording is left open.
    EXPECT_GT(noCertificate.error.size(), lead.size());
}

TEST(SignatureManager, TrustsOnlyTheFirstCertificateOfTheFile)
{
    const SharedPki& pki = SharedPki::get();
    QTemporaryDir dir;
    // PEM blocks can simply be joined, as each ends with a line break. The order matters: the root
    // that should be trusted comes first.
    const QString both = writeFile(dir, QStringLiteral("both.crt"), pki.root.pem() + pki.untrustedRoot.pem());
    const Result<SignatureManager*> created = SignatureManager::create(both, nullptr);
    ASSERT_TRUE(created.ok) << created.error.toStdString();
    // The manager was created with a null parent, so the test has to own it.
    std::unique_ptr<SignatureManager> manager(created.value);

    EXPECT_TRUE(manager->verify(pki.sign(CONTENT)).ok);
    // The issuer of this signer is in the file, but second, so the chain must fail just as it does
    // when the file lacks it.
    const Result<QByteArray> second = manager->verify(TestPki::sign(CONTENT, { { pki.untrustedSigner, EVP_sha512() } }));
    EXPECT_FALSE(second.ok);
    EXPECT_TRUE(second.error.startsWith(QStringLiteral("Signature verification failure: "))) << second.error.toStdString();
    EXPECT_TRUE(second.error.contains(QStringLiteral("unable to get local issuer certificate"))) << second.error.toStdString();
}
