#pragma once

#include "feeds/DecodedTextObserver.h"
#include "feeds/ParsedApplicationFeedJSON.h"
#include "foundation/Result.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class SignatureManager;

// Turns one fetched feed document into its parsed content: signature, then
// xz, then JSON. Stateless; one loader may serve any number of documents on
// any thread.
class ApplicationFeedJSONLoader {
public:
    // What kept a document from use, as the user is told it.
    enum class Fault {
        NONE,
        // Not a signed document at all, or one cut short: what arrived is
        // not what the publisher sent.
        DAMAGED,
        // A whole signed document whose signature does not check out.
        NOT_VERIFIED,
        // Signed content the program cannot read as a feed.
        UNUSABLE,
    };

    explicit ApplicationFeedJSONLoader(const SignatureManager* signatureManager);

    // url only names the document in the log.
    Result<ParsedApplicationFeedJSON> parse(const QString& url, const QByteArray& data) const;
    // The same, telling what kind of fault it was when it fails.
    Result<ParsedApplicationFeedJSON> parse(const QString& url, const QByteArray& data, Fault& fault) const;
    Result<ParsedApplicationFeedJSON> consumeFeedJson(const QString& url, const QJsonObject& feed) const;
    // Decodes the first .xz stream of data; the observer, if any, follows
    // the decoded text as it grows.
    Result<QByteArray> extractXZ(const QByteArray& data, DecodedTextObserver* observer = nullptr) const;

private:
    const SignatureManager* m_signatureManager;
};
