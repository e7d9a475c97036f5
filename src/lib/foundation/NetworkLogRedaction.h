#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

// Log forms of addresses and headers that never carry secrets: sign-in
// addresses carry codes and tokens in their query, and account requests carry
// credentials in their headers.
namespace NetworkLogRedaction {
// The address without user information, with every query and fragment value
// replaced by "***" (the parameter names stay, for diagnosis).
QString redactUrl(const QUrl& url);
// The value, or "***" when the header carries credentials or a token.
QByteArray redactHeaderValue(const QByteArray& name, const QByteArray& value);
// redactUrl of a text that holds an address with a scheme; any other text
// stays as it is.
QString redactUrlText(const QString& text);
// A copy of a JSON value (a feed entry, say) with every string that is an
// address replaced by redactUrlText's form, at any depth.
QJsonValue redactUrlsIn(const QJsonValue& value);
QJsonObject redactUrlsIn(const QJsonObject& object);
// The text with every occurrence of the address (as the network layer prints
// it in its error texts) replaced by its redacted form.
QString redactUrlIn(const QString& text, const QUrl& url);
} // namespace NetworkLogRedaction
