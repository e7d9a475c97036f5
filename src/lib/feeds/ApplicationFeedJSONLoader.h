#pragma once

#include "feeds/DecodedTextObserver.h"
#include "feeds/ParsedApplicationFeedJSON.h"
#include "foundation/Result.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class KnownFeedEntries;
class SignatureManager;

// Turns one fetched feed document into its parsed content: signature, then
// xz, then JSON. Stateless (what a feed's last document gave is the caller's
// to keep); one loader may serve any number of documents on any thread.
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
    // The same for the next document of a feed whose last one left `known`:
    // the entries written as in that one are its items, and only the others
    // are parsed; the result is the same to the item. A document that parses
    // leaves its own entries in `known`.
    Result<ParsedApplicationFeedJSON> parse(const QString& url, const QByteArray& data, Fault& fault, KnownFeedEntries& known) const;
    Result<ParsedApplicationFeedJSON> consumeFeedJson(const QString& url, const QJsonObject& feed) const;
    // Decodes the first .xz stream of data; the observer, if any, follows
    // the decoded text as it grows.
    Result<QByteArray> extractXZ(const QByteArray& data, DecodedTextObserver* observer = nullptr) const;

private:
    // The verified content decoded by `decode`; a failure sets fault to what
    // failed, success leaves it UNUSABLE until the content parses.
    Result<QByteArray> verifiedJson(
        const QByteArray& data, Fault& fault, const std::function<Result<QByteArray>(const QByteArray&)>& decode) const;
    Result<ParsedApplicationFeedJSON> parseWhole(const QString& url, const QByteArray& json) const;
    // Nothing where the text does not split into its entries, or where an
    // entry or the text around them does not parse: the whole parse then
    // decides, with its error.
    std::optional<Result<ParsedApplicationFeedJSON>> parseKnowing(
        const QString& url, const QByteArray& json, KnownFeedEntries& known) const;
    // The feed with `entries` after those of its own "entries".
    Result<ParsedApplicationFeedJSON> consumeFeedJson(
        const QString& url, const QJsonObject& feed, const QList<RemoteFeedItem>& entries) const;

    const SignatureManager* m_signatureManager;
};
