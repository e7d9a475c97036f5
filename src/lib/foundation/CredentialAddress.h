#pragma once

#include <QString>
#include <QUrl>

// Addresses that may be sent credentials (sign-in codes, tokens) or be trusted
// with the program's page: https anywhere, or plain http only to this machine,
// where no one on the network can read or change the exchange.
namespace CredentialAddress {
bool isLoopbackHost(const QString& host);
bool isLoopbackHttp(const QUrl& url);
bool isAccepted(const QUrl& url);
bool isAccepted(const QString& url);
// Scheme and host, for the log: nothing that could carry a credential.
QString schemeAndHost(const QString& url);
} // namespace CredentialAddress
