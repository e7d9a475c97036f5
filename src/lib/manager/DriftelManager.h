#pragma once

#include "feeds/RemoteFeedItem.h"
#include "foundation/Result.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QUrl>

class Notifications;
class ProgressManager;
class RemoteFeedItemInstallHandler;
class SettingsManager;
class SignatureManager;

// Installs the one entry of a signed single-entry feed named by a URL: it
// fetches and checks the document, proposes the entry to the user through
// the page and, once the user agrees, hands it to the first install handler
// that takes it. Only entries proposed in this run are installed.
//
// installDriftel is virtual so that its callers can be tested against a
// recording double.
class DriftelManager : public QObject {
    Q_OBJECT
public:
    DriftelManager(const SignatureManager* signatureManager, SettingsManager* settingsManager, ProgressManager* progressManager,
        const QList<RemoteFeedItemInstallHandler*>& installHandlers, Notifications* notifications, QObject* parent);

    // Starts the download and check of the document named by the URL's "url"
    // query item; returns at once.
    void handleUrl(const QUrl& url) const;
    // Hands the entry under "feed_item" of the page object to the first
    // handler that supports it, on a worker thread; returns at once.
    virtual void installDriftel(const QJsonObject& tool) const;

signals:
    void proposeInstallItem(RemoteFeedItem item) const;

private:
    void fetchAndPropose(const QString& address) const;
    // The document's bytes; refuses addresses that are neither https nor local.
    Result<QByteArray> download(const QString& address) const;
    RemoteFeedItemInstallHandler* findHandler(const RemoteFeedItem& item) const;
    bool wasProposed(const RemoteFeedItem& item) const;

    const SignatureManager* const m_signatureManager;
    SettingsManager* const m_settingsManager;
    ProgressManager* const m_progressManager;
    const QList<RemoteFeedItemInstallHandler*> m_installHandlers;
    Notifications* const m_notifications;
    mutable QMutex m_proposedGuard;
    // The entries proposed to the user, as the documents gave them.
    mutable QList<QJsonObject> m_proposed;
};
