/*
 * Makes the keys and certificates on the first call of get(), writes the root to a temporary file
 * and creates the manager from that path. A failure on the way throws, so no test sees a
 * half-built set.
 */
#include "SharedPki.h"

#include <QFile>

#include <stdexcept>

const SharedPki& SharedPki::get()
{
    // If the constructor throws, the static stays uninitialised and the next get() tries again.
    static const SharedPki instance;
    return instance;
}

SharedPki::SharedPki()
{
    const auto rootKey = TestPki::makeKey();
    const auto signerKey = TestPki::makeKey();
    const auto untrustedKey = TestPki::makeKey();
    root = TestPki::makeRoot(QStringLiteral("Test Root"), rootKey);
    signer = TestPki::makeSigner(root, QStringLiteral("Test Feed Signer"), signerKey);
    secondSigner = TestPki::makeSigner(root, QStringLiteral("Second Feed Signer"), rootKey);
    // Shares signerKey with signer and untrustedSigner, so a refusal comes from the dates or the
    // issuer, not from the key. It ran out a day ago.
    expiredSigner = TestPki::makeSigner(root, QStringLiteral("Expired Feed Signer"), signerKey, -30, -1);
    untrustedRoot = TestPki::makeRoot(QStringLiteral("Untrusted Root"), untrustedKey);
    untrustedSigner = TestPki::makeSigner(untrustedRoot, QStringLiteral("Untrusted Feed Signer"), signerKey);

    rootPath = m_dir.filePath(QStringLiteral("root.crt"));
    QFile file(rootPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(root.pem()) < 0)
        throw std::runtime_error("cannot write the root certificate");
    // Closing flushes the buffered bytes, which must be on disk before create() opens the path.
    file.close();
    const Result<SignatureManager*> created = SignatureManager::create(rootPath, nullptr);
    if (!created.ok)
        throw std::runtime_error(created.error.toStdString());
    manager.reset(created.value);
}

QByteArray SharedPki::sign(const QByteArray& content) const { return TestPki::sign(content, { { signer, EVP_sha512() } }); }
