/*
 * Runs the send jobs that empty the event log. A job fetches the service configuration, which sets
 * the upload address, the sampling decision and the whitelists, then collects the allowed records
 * into one JSON body and either posts it or drops the records unsent. Jobs run on worker threads
 * and hold the send lock from start to end, so they run one at a time and the configuration
 * members need no lock of their own. The number of bytes read from the log travels with the body,
 * so that trimming spares whatever was appended in the meantime.
 */
#include "account/HalvornAnalytics.h"

#include "account/EventLogFilter.h"

#include "foundation/AtomicFile.h"
#include "foundation/CredentialAddress.h"
#include "foundation/DownloadSession.h"
#include "foundation/FileUtils.h"
#include "foundation/NetworkLogRedaction.h"
#include "foundation/OwnerOnlyAccess.h"
#include "foundation/ProgressManager.h"
#include "foundation/PublisherServices.h"
#include "foundation/SettingsManager.h"
#include "foundation/WorkerThread.h"

#include <QBuffer>
#include <QDebug>
#include <QDomDocument>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QUrl>

#include <cstdlib>

namespace {

const QString WHITELIST_NAME = QStringLiteral("AR.json");
const QString RECORDER = QStringLiteral("AR");

using CredentialAddress::schemeAndHost;

} // namespace

bool HalvornAnalytics::isAcceptedAddress(const QString& url) { return CredentialAddress::isAccepted(url); }

// For the id "ab" the hash is 31 * 97 + 98 = 3105, whose remainder by 100 is 5: the device sends
// at 6 per cent or more, but not at 5. The remainder is at most 99, so 100 per cent takes in every
// device. The same id gives the same answer on each run.
bool HalvornAnalytics::isEnabled(int percent) const
{
    if (percent == 0)
        return false;
    // The string hash 31 * h + c over UTF-16 code units, in unsigned 32-bit
    // arithmetic, written out: the sampling must not depend on a library's
    // hash function, which may change between versions.
    quint32 hash = 0;
    for (const QChar c : m_deviceId)
        hash = 31U * hash + c.unicode();
    // Widened to 64 bits before taking the absolute value, because the magnitude of the lowest
    // 32-bit integer does not fit into 32 bits.
    const qint64 magnitude = std::llabs(static_cast<qint64>(static_cast<qint32>(hash)));
    return percent > magnitude % 100;
}

// The job captures this, so the object has to outlive it; the same goes for hourlySending. A job
// that starts at once waits until the lock taken here is released.
void HalvornAnalytics::forcedSending()
{
    QMutexLocker locker(&m_sendLock);
    if (m_enabled)
        WorkerThread::runInThread([this] { runSendJob(true); });
}

void HalvornAnalytics::hourlySending()
{
    WorkerThread::runInThread([this] { runSendJob(false); });
}

void HalvornAnalytics::runSendJob(bool forced)
{
    QMutexLocker locker(&m_sendLock);
    checkTELVEXAssistant();
    qint64 readBytes = 0;
    const std::optional<QJsonObject> body = getJson(&readBytes);
    // Without an allowed record there is nothing to post, and the log is left as it is.
    if (!body.has_value())
        return;
    // A forced job ignores m_remoteEnabled, and with it the sampling, but still needs the user's
    // permission and an upload address.
    if (forced) {
        if (m_enabled)
            sendMetrics(*body, readBytes);
        return;
    }
    if (m_remoteEnabled && m_enabled)
        sendMetrics(*body, readBytes);
    else
        dropReadRecords(readBytes);
}

DownloadResult HalvornAnalytics::loadFile(QByteArray* out, const QString& url) const
{
    // Cleared first, so that a refused address cannot leave the caller with an earlier document.
    out->clear();
    if (!isAcceptedAddress(url)) {
        DownloadResult refused;
        refused.tryFail(QStringLiteral("not an https address or an http address on this machine: ") + schemeAndHost(url));
        return refused;
    }
    DownloadSession session(m_settingsManager);
    QBuffer buffer(out);
    buffer.open(QIODevice::WriteOnly);
    ActionProgress* progress
        = m_progressManager->createProgress(QStringLiteral("Getting telvex-assistant.xml"), ActionProgress::HIDDEN, true);
    const DownloadResult result = session.get(url, std::nullopt, &buffer, DOCUMENT_SIZE_LIMIT, progress, std::nullopt);
    // The session has finished with the progress object by now. deleteLater leaves the deletion to
    // the event loop of the thread that object lives in, which need not be this worker thread.
    progress->deleteLater();
    return result;
}

// Call with the send lock held, as it rewrites the members that the rest of the job reads. A
// failed download or parse switches the remote flag off but leaves the address and whitelists of
// an earlier job in place, and a forced job may still use them.
void HalvornAnalytics::checkTELVEXAssistant()
{
    QByteArray document;
    const DownloadResult download = loadFile(&document, PublisherServices(m_settingsManager->getSettings()).statisticsConfigUrl());
    if (!download.ok) {
        qCritical().noquote() << "Failed to download telvex-assistant.xml: " + download.error();
        m_remoteEnabled = false;
        return;
    }
    QDomDocument dom;
    QString message;
    int line = 0;
    int column = 0;
    if (!dom.setContent(document, &message, &line, &column)) {
        qCritical() << "Failed to parse telvex-assistant.xml. Error at (line" << line << ", column" << column << ":" << message;
        m_remoteEnabled = false;
        return;
    }
    const QDomNodeList services = dom.elementsByTagName(QStringLiteral("service"));
    // With several service elements, the address and the sampling decision of the last one stand.
    for (int i = 0; i < services.size(); ++i) {
        const QDomElement service = services.at(i).toElement();
        m_uploadUrl = service.attribute(QStringLiteral("url"));
        if (!m_uploadUrl.isEmpty() && !isAcceptedAddress(m_uploadUrl)) {
            qWarning().noquote() << "Ignoring the statistics upload address" << schemeAndHost(m_uploadUrl)
                                 << ": not https, and not http on this machine";
            m_uploadUrl.clear();
        }
        bool readable = false;
        const int percent = service.attribute(QStringLiteral("percent-traffic")).toInt(&readable, 10);
        // A missing or non-numeric percentage leaves readable false and so switches the hourly
        // send off, as does an address that is empty or was refused above.
        m_remoteEnabled = readable && percent != 0 && isEnabled(percent) && !m_uploadUrl.isEmpty();
        // Has to follow the assignment above: a failed whitelist download sets m_remoteEnabled to
        // false, which that assignment would overwrite. The file name is appended as it is, so the
        // attribute must bring its own trailing separator.
        fetchWhitelist(service.attribute(QStringLiteral("white-list-service")) + WHITELIST_NAME);
    }
}

void HalvornAnalytics::fetchWhitelist(const QString& url)
{
    QByteArray document;
    const DownloadResult download = loadFile(&document, url);
    if (!download.ok) {
        qCritical().noquote() << "Failed to load statistics whitelist" << download.error();
        m_remoteEnabled = false;
        return;
    }
    // A document that cannot be processed leaves the previous whitelists in force and the remote
    // flag untouched, unlike a failed download. A good one replaces the whole map, so groups it no
    // longer lists disappear.
    const Result<QMap<QString, Whitelist>> whitelists = processWhitelist(document);
    if (!whitelists.ok) {
        qCritical().noquote() << whitelists.error;
        return;
    }
    m_whitelists = whitelists.value;
}

QVariantList HalvornAnalytics::getEvents(qint64* readBytes) const
{
    return EventLogFilter::allowedRecords(m_logFilePath, m_whitelists, readBytes);
}

std::optional<QJsonObject> HalvornAnalytics::getJson(qint64* readBytes) const
{
    const QVariantList events = getEvents(readBytes);
    if (events.isEmpty())
        return std::nullopt;
    QJsonArray records;
    // Splits the events into runs of at most RECORDS_PER_RUN, in file order: 450 events become
    // runs of 200, 200 and 50. The last one may be short because mid stops at the end of the list.
    for (int start = 0; start < events.size(); start += RECORDS_PER_RUN)
        records.append(QJsonObject { { QStringLiteral("events"), QJsonArray::fromVariantList(events.mid(start, RECORDS_PER_RUN)) } });
    return QJsonObject { { QStringLiteral("device"), m_deviceId }, { QStringLiteral("product"), Build::ApplicationCode },
        { QStringLiteral("recorder"), RECORDER }, { QStringLiteral("records"), records } };
}

// Runs inside a job that already holds the send lock; dropReadRecords then takes the buffer lock,
// which is the required order.
void HalvornAnalytics::sendMetrics(const QJsonObject& body, qint64 readBytes)
{
    if (!m_enabled)
        return;
    // Without an address the records wait for a job that has one.
    if (m_uploadUrl.isEmpty()) {
        qWarning() << "No statistics upload address; the records are kept";
        return;
    }
    DownloadSession session(m_settingsManager);
    ActionProgress* progress = m_progressManager->createProgress(QStringLiteral("HalvornAnalytics"), ActionProgress::HIDDEN, true);
    QByteArray reply;
    QBuffer buffer(&reply);
    buffer.open(QIODevice::WriteOnly);
    const DownloadResult result = session.post(m_uploadUrl, std::nullopt, &buffer, 0, progress, body);
    progress->deleteLater();
    if (!result.ok && !reply.isEmpty())
        qDebug().noquote() << "Statistics server reply:" << QString::fromUtf8(reply);
    dropReadRecords(readBytes);
}

void HalvornAnalytics::dropReadRecords(qint64 readBytes)
{
    // Held from the read to the rewrite. An append by writeEventLog between the two would
    // otherwise be overwritten and lost.
    QMutexLocker locker(&m_bufferLock);
    // The records after the read ones are not sent yet: the log is replaced
    // whole or kept as it is, and the read ones are sent again next time.
    const Result<QByteArray> log = readEntireFile(m_logFilePath);
    if (!log.ok) {
        qCritical().noquote() << "Keeping the sent statistics records:" << log.error;
        return;
    }
    // If a job read 500 bytes and the log has since grown to 800, the last 300 are kept. The
    // minimum keeps the offset within the file should it be shorter than what was read.
    const int sent = static_cast<int>(qMin<qint64>(readBytes, log.value.size()));
    // The permissions are passed along so that the rewritten log stays restricted to its owner.
    const Result<void, AtomicWriteError> written
        = writeFileAtomically(m_logFilePath, log.value.mid(sent), OwnerOnlyAccess::FILE_PERMISSIONS);
    if (!written.ok)
        qCritical().noquote() << "Keeping the sent statistics records: unable to rewrite" << m_logFilePath << ":" << written.error.reason;
}
