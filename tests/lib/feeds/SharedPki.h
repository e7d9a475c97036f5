#pragma once

#include "TestPki.h"

#include "feeds/SignatureManager.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// Keys and certificates made once per test process: the trusted root (its PEM
// in a temporary file), a valid, a second and an expired signer under it, and
// an untrusted root with a signer of its own; plus a manager that trusts the
// root.
class SharedPki {
public:
    static const SharedPki& get();

    TestPki::Certificate root;
    TestPki::Certificate signer;
    TestPki::Certificate secondSigner;
    TestPki::Certificate expiredSigner;
    TestPki::Certificate untrustedRoot;
    TestPki::Certificate untrustedSigner;
    QString rootPath;
    std::unique_ptr<SignatureManager> manager;

    // content signed by the valid signer with SHA-512.
    QByteArray sign(const QByteArray& content) const;

private:
    SharedPki();
    QTemporaryDir m_dir;
};
