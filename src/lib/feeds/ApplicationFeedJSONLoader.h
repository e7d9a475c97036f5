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
    explicit ApplicationFeedJSONLoader(const SignatureManager* signatureManager);

    // url only names the document in the log.
    Result<ParsedApplicationFeedJSON> parse(const QString& url, const QByteArray& data) const;
    Result<ParsedApplicationFeedJSON> consumeFeedJson(const QString& url, const QJsonObject& feed) const;
    // Decodes the first .xz stream of data; the observer, if any, follows
    // the decoded text as it grows.
    Result<QByteArray> extractXZ(const QByteArray& data, DecodedTextObserver* observer = nullptr) const;

private:
    const SignatureManager* m_signatureManager;
};
