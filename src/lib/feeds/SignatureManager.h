#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class SignatureManagerPrivate;

// Checks signed feed documents (CMS SignedData in DER with embedded content)
// against the one root certificate the program trusts, and hands back the
// signed content. verify() only reads the shared store, so any number of
// threads may call it at once.
class SignatureManager : public QObject {
    Q_OBJECT
public:
    // Builds the store from the first PEM certificate in caFile (a Qt resource
    // path is allowed).
    static Result<SignatureManager*> create(const QString& caFile, QObject* parent);

    ~SignatureManager() override;

    Result<QByteArray> verify(const QByteArray& data) const;
    // Verifies as verify() does, then hands the signed content to use() where
    // it lies in the decoded document, without a copy. The bytes live only
    // during the call; a caller that keeps them must copy them.
    Result<void> verify(const QByteArray& data, const std::function<void(const QByteArray& content)>& use) const;
    // Whether data is one whole signed structure, nothing missing and
    // nothing after it, whether or not its signature checks out.
    static bool isWholeDocument(const QByteArray& data);

private:
    SignatureManager(SignatureManagerPrivate* d, QObject* parent);

    SignatureManagerPrivate* m_d;
};
