/*
 * Works in two separate steps joined by m_proposed. handleUrl starts a worker that downloads the
 * document, parses it, requires a single installable item, records that item's JSON and emits
 * proposeInstallItem. A later installDriftel call rebuilds an item from the page's JSON and goes
 * on only if the same JSON was recorded. Both steps run on worker threads, so m_proposedGuard
 * protects the list.
 */
#include "manager/DriftelManager.h"

#include "feeds/ApplicationFeedJSONLoader.h"
#include "foundation/ActionProgress.h"
#include "foundation/CredentialAddress.h"
#include "foundation/DownloadSession.h"
#include "foundation/NetworkLogRedaction.h"
#include "foundation/Notifications.h"
#include "foundation/ProgressManager.h"
#include "foundation/WorkerThread.h"
#include "manager/RemoteFeedItemInstallHandler.h"
#include "model/ApplicationManagerModelJSON.h"

#include <QBuffer>
#include <QDebug>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QUrlQuery>

namespace {

// One mebibyte, the limit given to the download, whose result is held in memory as a whole.
constexpr qint64 MAX_DOCUMENT_SIZE = 1048576;

} // namespace

// The pointers are stored and never deleted here, and workers use them after the public calls have
// returned, so their objects must outlive that work. The order of installHandlers matters, since
// findHandler takes the first match.
DriftelManager::DriftelManager(const SignatureManager* signatureManager, SettingsManager* settingsManager, ProgressManager* progressManager,
    const QList<RemoteFeedItemInstallHandler*>& installHandlers, Notifications* notifications, QObject* parent)
    : QObject(parent)
    , m_signatureManager(signatureManager)
    , m_settingsManager(settingsManager)
    , m_progressManager(progressManager)
    , m_installHandlers(installHandlers)
    , m_notifications(notifications)
{
}

void DriftelManager::handleUrl(const QUrl& url) const
{
    // The address travels percent-encoded inside the outer URL and is decoded here, so that a%2Fb
    // becomes a/b.
    const QString address = QUrlQuery(url).queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded);
    qInfo().noquote() << "Processing driftel from url" << NetworkLogRedaction::redactUrlText(address);
    WorkerThread::runInThread([this, address]() { fetchAndPropose(address); });
}

// Runs on a worker thread. Each failed check writes a log line, shows the user a message and
// returns before anything is recorded or proposed. Logs use the redacted address, while the
// download and the parser get the real one.
void DriftelManager::fetchAndPropose(const QString& address) const
{
    const QString shownAddress = NetworkLogRedaction::redactUrlText(address);
    const Result<QByteArray> document = download(address);
    if (!document.ok) {
        qWarning().noquote() << "Unable to download feed from" << shownAddress << document.error;
        m_notifications->showErrorMessage(QStringLiteral("Cannot download package description: ") + document.error);
        return;
    }
    const Result<ParsedApplicationFeedJSON> parsed = ApplicationFeedJSONLoader(m_signatureManager).parse(address, document.value);
    if (!parsed.ok) {
        qWarning().noquote() << "Unable to parse feed from" << shownAddress << parsed.error;
        m_notifications->showErrorMessage(QStringLiteral("Cannot read package description: ") + parsed.error);
        return;
    }
    const QList<RemoteFeedItem>& items = parsed.value.items;
    qInfo().noquote() << "Found" << items.size() << "feed items in driftel" << shownAddress;
    // Listed before the count is checked, so the debug log also shows what a rejected document
    // contained.
    for (const RemoteFeedItem& item : items)
        qDebug().noquote() << item.getPresentableFullNameAndVersionAndBuild();
    qDebug().noquote() << "End of driftel" << shownAddress;
    // Refuses an empty document as well as one with several items, which also makes the call to
    // first() below valid.
    if (items.size() != 1) {
        qWarning() << "Expected exactly ONE feed item in driftel";
        m_notifications->showErrorMessage(QStringLiteral("Wrong driftel file format, expected exactly one item"));
        return;
    }
    const RemoteFeedItem& item = items.first();
    // Checked before the user is asked, so that nobody is offered an item that no handler can
    // install.
    if (!findHandler(item)) {
        qWarning().noquote() << "Cannot update to feed item" << item.toDebugString();
        m_notifications->showErrorMessage(QStringLiteral("Cannot install requested item"));
        return;
    }
    qInfo().noquote() << "Asking user permission to install" << item.getPresentableFullNameAndVersionAndBuild();
    {
        // The item is recorded before the signal goes out, because the user's answer is checked
        // against this list and could otherwise arrive too early. The block ends before the emit
        // so that directly connected slots do not run with the mutex held; it is not recursive,
        // and wasProposed takes it too.
        QMutexLocker locker(&m_proposedGuard);
        m_proposed.append(item.toJson(false));
    }
    emit proposeInstallItem(item);
}

Result<QByteArray> DriftelManager::download(const QString& address) const
{
    // The document decides what gets installed: it must come over TLS, unless it
    // comes from this very computer.
    const QUrl url(address, QUrl::StrictMode);
    if (!CredentialAddress::isAccepted(url))
        return errorResult("Only an https address, or an http address of this computer, is accepted");
    // Lives on the stack and is filled by the session; the returned byte array stays valid after
    // the buffer is gone.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ActionProgress* progress = m_progressManager->createProgress(QStringLiteral("Updating\u2026"), ActionProgress::INFERIOR, true);
    DownloadSession session(m_settingsManager);
    // Plain http is trusted only on this computer; a redirect could lead elsewhere.
    if (CredentialAddress::isLoopbackHttp(url))
        session.refuseRedirects();
    const DownloadResult result = session.get(address, std::nullopt, &buffer, MAX_DOCUMENT_SIZE, progress, std::nullopt);
    // Placed ahead of the result check so that a failed download releases its progress too.
    progress->deleteLater();
    if (!result.ok)
        return errorResult(result.error());
    qDebug().noquote() << "Downloaded feed" << NetworkLogRedaction::redactUrlText(address) << "Last-Modified"
                       << (result.lastModified.has_value() ? (*result.lastModified) : QString());
    return valueResult(buffer.data());
}

// Returns null when no handler supports the item, so callers must test the result.
RemoteFeedItemInstallHandler* DriftelManager::findHandler(const RemoteFeedItem& item) const
{
    for (RemoteFeedItemInstallHandler* handler : m_installHandlers) {
        if (handler->isSupportedDriftelItem(item))
            return handler;
    }
    return nullptr;
}

// Compares complete JSON objects, so a difference in any field that toJson writes makes the item
// count as not proposed. The argument to toJson must stay the same here and in fetchAndPropose, or
// equal items might no longer match.
bool DriftelManager::wasProposed(const RemoteFeedItem& item) const
{
    QMutexLocker locker(&m_proposedGuard);
    return m_proposed.contains(item.toJson(false));
}

void DriftelManager::installDriftel(const QJsonObject& tool) const
{
    // The object is captured by value because the worker may still need it after the caller's copy
    // is gone.
    WorkerThread::runInThread([this, tool]() {
        // The item has to be rebuilt before the check, so that wasProposed compares JSON written
        // by toJson and not the page's own form of it.
        const std::optional<RemoteFeedItem> item = ApplicationManagerModelJSON::readRemoteFeedItemJSON(tool);
        if (!item.has_value()) {
            qCritical().noquote() << "Failed to restore feed item from JSON"
                                  << QString::fromUtf8(
                                         QJsonDocument(NetworkLogRedaction::redactUrlsIn(tool)).toJson(QJsonDocument::Compact));
            return;
        }
        // Only what a verified document offered may be installed, not any
        // entry that reaches the page request.
        if (!wasProposed(*item)) {
            qWarning().noquote() << "Refusing to install an item that no verified driftel proposed" << item->toDebugString();
            return;
        }
        qInfo().noquote() << "Installing from driftel" << item->toDebugString();
        // The handler is looked up again because only the item's JSON was remembered from the
        // proposal.
        if (RemoteFeedItemInstallHandler* handler = findHandler(*item))
            handler->installDriftelItem(*item);
    });
}
