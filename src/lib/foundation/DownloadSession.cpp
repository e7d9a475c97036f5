#include "foundation/DownloadSession.h"

#include "foundation/ActionProgress.h"
#include "foundation/Build.h"
#include "foundation/DownloadAccessManagerHolder.h"
#include "foundation/DownloadAction.h"
#include "foundation/HttpStatus.h"
#include "foundation/NetworkLogRedaction.h"
#include "foundation/OptionalDebug.h"
#include "foundation/SettingsManager.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QThread>
#include <QUrl>

// One request as the session runs it.
struct DownloadSession::Exchange {
    QNetworkAccessManager::Operation operation = QNetworkAccessManager::GetOperation;
    QNetworkRequest request;
    QByteArray body;
    QIODevice* output = nullptr;
    qint64 sizeLimit = 0;
    ActionProgress* progress = nullptr;
    std::optional<int> expectedStatus;
    DownloadAction::ResponseCheck responseCheck;
    DownloadAction::WriteObserver written;
    bool discardErrorBodies = false;
};

namespace {
const QByteArray AUTHORIZATION = QByteArrayLiteral("Authorization");

QNetworkRequest createNewRequest(
    const QString& url, const std::optional<QString>& ifModifiedSince, const std::optional<QString>& authorization)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setRawHeader("User-Agent", Build::UserAgent.toUtf8());
    request.setRawHeader("Accept-Encoding", "identity");
    if (ifModifiedSince.has_value())
        request.setRawHeader("If-Modified-Since", ifModifiedSince->toUtf8());
    if (authorization.has_value())
        request.setRawHeader(AUTHORIZATION, authorization->toUtf8());
    request.setRawHeader("Cache-Control", "max-age=10800, must-revalidate");
    // Redirects are followed by the network layer; a request that carries
    // credentials has each redirect checked first, so that they never reach
    // another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
        authorization.has_value() ? QNetworkRequest::UserVerifiedRedirectPolicy : QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

QByteArray encodeForm(const QMap<QString, QString>& form)
{
    QByteArray body;
    for (auto it = form.constBegin(); it != form.constEnd(); ++it) {
        if (!body.isEmpty())
            body += '&';
        body += it.key().toUtf8().toPercentEncoding() + '=' + it.value().toUtf8().toPercentEncoding();
    }
    return body;
}

// Empty when the answer's Content-Range starts at the offset.
QString contentRangeProblem(const std::optional<QString>& contentRange, qint64 offset)
{
    const QString prefix = QStringLiteral("bytes ") + QString::number(offset) + QLatin1Char('-');
    if (!contentRange.has_value()) {
        qInfo() << "Content-Range was not returned";
        return QStringLiteral("Content-Range was not returned");
    }
    if (!contentRange->startsWith(prefix)) {
        qInfo().noquote() << "Content-Range is " << *contentRange << ", expected to start with " << prefix;
        return QStringLiteral("Invalid Content-Range returned");
    }
    return QString();
}

// A resumed file must be the one whose first bytes are on disk already.
QString totalLengthProblem(const std::optional<qint64>& known, const std::optional<qint64>& answered)
{
    if (!known.has_value() || !answered.has_value() || *known == *answered)
        return QString();
    qInfo().noquote() << "Total length is" << *answered << ", expected" << *known;
    return QStringLiteral("Total length changed. Download cannot be resumed");
}

// A ranged answer that arrived but does not continue the file: retrying
// cannot mend it, so the download stops with the file as it was.
bool isUnfittingRangeAnswer(const DownloadResult& result, qint64 offset)
{
    if (result.ok || !result.httpStatus.has_value())
        return false;
    const int status = *result.httpStatus;
    if (status < HttpStatus::OK || status >= HttpStatus::FIRST_REDIRECT)
        return false;
    return status != DownloadSession::EXPECTED_RANGE_STATUS || !contentRangeProblem(result.contentRange, offset).isEmpty();
}

bool isServerError(const DownloadResult& result)
{
    return !result.ok && result.httpStatus.has_value() && *result.httpStatus >= HttpStatus::FIRST_SERVER_ERROR
        && *result.httpStatus < HttpStatus::FIRST_UNKNOWN;
}

bool isClientError(const DownloadResult& result)
{
    return !result.ok && result.httpStatus.has_value() && *result.httpStatus >= HttpStatus::FIRST_ERROR
        && *result.httpStatus < HttpStatus::FIRST_SERVER_ERROR;
}

// A final answer below the error statuses that is not the whole file.
bool isAnswerOtherThanTheFile(const DownloadResult& result)
{
    if (!result.httpStatus.has_value())
        return false;
    const int status = *result.httpStatus;
    return status != HttpStatus::OK && status < HttpStatus::FIRST_ERROR;
}
} // namespace

// The validators of the file being downloaded, as the answers that delivered
// it gave them: a validator shows up late is adopted, one left out is no change.
struct DownloadSession::KnownFile {
    bool seen = false;
    std::optional<QString> contentType;
    std::optional<QString> etag;
    std::optional<QString> lastModified;
    std::optional<qint64> total;

    // Empty when the answer fits the file known so far.
    QString changeIn(const DownloadResult& answer)
    {
        if (!seen) {
            seen = true;
            contentType = answer.contentType;
            etag = answer.etag;
            lastModified = answer.lastModified;
            total = answer.totalLength;
            return QString();
        }
        if (updateIfNotSetOrCheckNotSame(contentType, answer.contentType))
            return QStringLiteral("Content-Type changed. Download cannot be resumed");
        if (updateIfNotSetOrCheckNotSame(etag, answer.etag))
            return QStringLiteral("ETag changed. Download cannot be resumed");
        if (updateIfNotSetOrCheckNotSame(lastModified, answer.lastModified))
            return QStringLiteral("Last-Modified changed. Download cannot be resumed");
        if (!totalLengthProblem(total, answer.totalLength).isEmpty())
            return QStringLiteral("Total length changed. Download cannot be resumed");
        return QString();
    }
};

DownloadSession::DownloadSession(SettingsManager* settingsManager)
    : m_holder(new DownloadAccessManagerHolder(settingsManager))
    , m_settingsManager(settingsManager)
{
    connect(this, &QObject::destroyed, m_holder, &QObject::deleteLater);
    qInfo().noquote() << "Download timeout is set to " << settingsManager->getSettings().getNetworkDownloadTimeout().value_or(0) << "ms";
}

DownloadSession::RedirectsRefused::RedirectsRefused(DownloadSession& session)
    : m_session(session)
    , m_refusedBefore(session.m_redirectsRefused)
{
    session.m_redirectsRefused = true;
}

DownloadSession::RedirectsRefused::~RedirectsRefused() { m_session.m_redirectsRefused = m_refusedBefore; }

DownloadResult DownloadSession::run(const Exchange& exchange)
{
    Exchange current = exchange;
    if (m_redirectsRefused)
        current.request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (int restart = 0;; ++restart) {
        // A request made for a progress already cancelled would still reach
        // the server: the network thread sends it while the answer is awaited.
        if (current.progress && current.progress->isCancelled()) {
            DownloadResult cancelled;
            cancelled.cancelled();
            return cancelled;
        }
        QNetworkAccessManager* manager = m_holder->networkManager();
        QNetworkReply* reply = current.operation == QNetworkAccessManager::PostOperation ? manager->post(current.request, current.body)
                                                                                         : manager->get(current.request);
        // Read afresh for every request, so a changed setting applies from the next one on.
        const std::optional<int> timeout = m_settingsManager->getSettings().getNetworkDownloadTimeout();
        DownloadAction action(
            current.request.url().toString(), current.output, current.sizeLimit, current.progress, reply, current.expectedStatus, timeout);
        action.setResponseCheck(current.responseCheck);
        action.setDiscardErrorBodies(current.discardErrorBodies);
        action.setWriteObserver(current.written);
        DownloadResult result = action.exec();

        const std::optional<QUrl> elsewhere = action.redirectWithoutAuthorization();
        const std::optional<QUrl> sameHost = action.redirectWithAuthorization();
        if (!elsewhere.has_value() && !sameHost.has_value())
            return result;
        if (restart >= current.request.maximumRedirectsAllowed()) {
            qCritical().noquote() << "Too many redirects from" << NetworkLogRedaction::redactUrl(exchange.request.url());
            result.tryFail(QStringLiteral("Too many redirects"));
            return result;
        }
        // A request with credentials follows its redirects here: to the same
        // host with them, to another host without them (and from then on
        // like any request without credentials), as the network layer would.
        const int status = result.httpStatus.value_or(0);
        // 307 and 308 keep the method and body; the other redirects continue with a GET.
        if (status != HttpStatus::TEMPORARY_REDIRECT && status != HttpStatus::PERMANENT_REDIRECT) {
            current.operation = QNetworkAccessManager::GetOperation;
            current.body.clear();
            current.request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
        }
        if (sameHost.has_value()) {
            current.request.setUrl(*sameHost);
            continue;
        }
        current.request.setUrl(*elsewhere);
        current.request.setRawHeader(AUTHORIZATION, QByteArray());
        current.request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    }
}

DownloadResult DownloadSession::get(const QString& url, const std::optional<QString>& ifModifiedSince, QIODevice* output, qint64 sizeLimit,
    ActionProgress* progress, const std::optional<QString>& authorization)
{
    Exchange exchange;
    exchange.request = createNewRequest(url, ifModifiedSince, authorization);
    exchange.output = output;
    exchange.sizeLimit = sizeLimit;
    exchange.progress = progress;
    return run(exchange);
}

DownloadResult DownloadSession::post(const QString& url, const std::optional<QString>& ifModifiedSince, QIODevice* output, qint64 sizeLimit,
    ActionProgress* progress, const QJsonObject& body)
{
    Exchange exchange;
    exchange.operation = QNetworkAccessManager::PostOperation;
    exchange.request = createNewRequest(url, ifModifiedSince, std::nullopt);
    exchange.request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    exchange.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    exchange.output = output;
    exchange.sizeLimit = sizeLimit;
    exchange.progress = progress;
    return run(exchange);
}

DownloadResult DownloadSession::post(const QString& url, const std::optional<QString>& ifModifiedSince, QIODevice* output, qint64 sizeLimit,
    ActionProgress* progress, const QMap<QString, QString>& form, const std::optional<QString>& authorization)
{
    Exchange exchange;
    exchange.operation = QNetworkAccessManager::PostOperation;
    exchange.request = createNewRequest(url, ifModifiedSince, authorization);
    exchange.request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    exchange.body = encodeForm(form);
    exchange.output = output;
    exchange.sizeLimit = sizeLimit;
    exchange.progress = progress;
    return run(exchange);
}

DownloadResult DownloadSession::getFromOffset(
    const QString& url, qint64 offset, QIODevice* output, qint64 sizeLimit, ActionProgress* progress)
{
    return getRange(url, offset, std::nullopt, output, sizeLimit, progress);
}

DownloadResult DownloadSession::getRange(const QString& url, qint64 offset, const std::optional<qint64>& knownTotal, QIODevice* output,
    qint64 sizeLimit, ActionProgress* progress, const DownloadAction::WriteObserver& written)
{
    Exchange exchange;
    exchange.request = createNewRequest(url, std::nullopt, std::nullopt);
    exchange.request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-');
    exchange.output = output;
    exchange.sizeLimit = sizeLimit;
    exchange.progress = progress;
    exchange.expectedStatus = EXPECTED_RANGE_STATUS;
    // Checked before the first byte is written, so a body that starts
    // elsewhere never lands in the output.
    exchange.responseCheck = [offset, knownTotal](const DownloadResult& answer) {
        const QString problem = contentRangeProblem(answer.contentRange, offset);
        if (!problem.isEmpty())
            return problem;
        return totalLengthProblem(knownTotal, answer.totalLength);
    };
    exchange.discardErrorBodies = true;
    exchange.written = written;
    DownloadResult result = run(exchange);
    if (result.ok) {
        QString problem = contentRangeProblem(result.contentRange, offset);
        if (problem.isEmpty())
            problem = totalLengthProblem(knownTotal, result.totalLength);
        if (!problem.isEmpty())
            result.tryFail(problem);
    }
    return result;
}

int DownloadSession::waitByAttempt(int attempt)
{
    static const int waits[] = { 500, 2000, 7000, 22000, 22000, 82000 };
    return waits[qBound(0, attempt, 5)];
}

Result<void> DownloadSession::getFile(
    const QString& url, const QString& filePath, qint64 sizeLimit, ActionProgress* progress, const DownloadAction::WriteObserver& written)
{
    QFile file(filePath);
    const bool opened = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    qDebug() << "Temporary file at" << filePath << "open" << file.isOpen() << "writable" << file.isWritable();
    if (!opened || !file.isOpen() || !file.isWritable())
        return errorResult(QStringLiteral("Could not open temporary file: ") + file.errorString());

    Exchange first;
    first.request = createNewRequest(url, std::nullopt, std::nullopt);
    first.output = &file;
    first.sizeLimit = sizeLimit;
    first.progress = progress;
    first.discardErrorBodies = true;
    first.expectedStatus = HttpStatus::OK;
    first.written = written;
    DownloadResult current = run(first);

    // Taken from the first answer that is not a server error.
    KnownFile known;
    bool restarted = false;
    int attempts = 0;
    qint64 lastPosition = -1;
    qint64 lastOffset = -1;

    for (;;) {
        const bool serverError = isServerError(current);
        if (!serverError) {
            QString unusable = known.changeIn(current);
            if (unusable.isEmpty() && lastOffset >= 0 && isUnfittingRangeAnswer(current, lastOffset))
                unusable = current.error();
            if (!unusable.isEmpty()) {
                // A file that changed on the server, or a server that cannot
                // send a part of it, is fetched whole once more.
                if (restarted)
                    return errorResult(unusable);
                qWarning().noquote() << "Download cannot be resumed:" << unusable << "- starting over from the first byte";
                restarted = true;
                progress->rewind(file.pos());
                if (!file.resize(0) || !file.seek(0))
                    return errorResult(QStringLiteral("Could not open temporary file: ") + file.errorString());
                known = KnownFile();
                attempts = 0;
                lastPosition = -1;
                lastOffset = -1;
                current = run(first);
                continue;
            }
        }
        if (current.ok)
            return valueResult();
        // The last attempt was checked as every other above: its answer may
        // have restarted the download.
        if (attempts >= MAX_ATTEMPTS_WITHOUT_GROWTH)
            return errorResult(current.error());
        // The rest of the file would pass the limit or fail to be written in
        // the same way: no pause and no further request can mend that.
        if (current.localFailure == DownloadResult::LocalFailure::SIZE_LIMIT)
            return errorResult(DownloadResult::sizeLimitText(sizeLimit));
        if (current.localFailure == DownloadResult::LocalFailure::WRITE)
            return errorResult(current.error());
        // The first answer was no download at all (say a 203 or a 304):
        // there is nothing to resume.
        if (lastOffset < 0 && isAnswerOtherThanTheFile(current))
            return errorResult(current.error());
        // A refusal of the request itself stays a refusal.
        if (isClientError(current))
            return errorResult(current.error());
        // After a server error the answer that delivered the file so far
        // told already whether it can be resumed.
        if (!serverError) {
            if (!current.acceptRanges.value_or(false)) {
                qInfo() << "Cannot resume download. SupportRanges: " << current.acceptRanges;
                return errorResult(current.error());
            }
            if (!current.lastModified.has_value() && !current.etag.has_value()) {
                qInfo() << "Cannot resume download. No ETag and Last-Modified headers";
                return errorResult(current.error());
            }
        }

        const qint64 position = file.pos();
        // With a limit, a file that already holds that many bytes can only grow
        // past it: a resume "without limit" would let a server send any amount.
        if (sizeLimit > 0 && position >= sizeLimit)
            return errorResult(DownloadResult::sizeLimitText(sizeLimit));
        if (progress->isCancelled())
            return errorResult(QStringLiteral("Operation cancelled"));
        int wait = 0;
        if (position != lastPosition) {
            lastPosition = position;
            attempts = 0;
            wait = WAIT_AFTER_GROWTH_MS;
        } else {
            wait = waitByAttempt(attempts);
        }
        if (serverError) {
            const std::optional<int> asked = retryAfterMs(current.retryAfter, QDateTime::currentDateTimeUtc());
            if (asked.has_value())
                wait = qMin(*asked, MAX_RETRY_AFTER_MS);
        }
        // The user sees the pause, which attempt comes and why, instead of an
        // ordinary download that does not move.
        progress->retryAt(attempts + 1, MAX_ATTEMPTS_WITHOUT_GROWTH, QDateTime::currentMSecsSinceEpoch() + wait,
            current.problemForUser(QUrl(url, QUrl::TolerantMode)));
        // Plain sleeps: no events of this thread run while waiting, and a
        // cancellation is seen within one step.
        for (int slept = 0; slept < wait; slept += SLEEP_STEP_MS) {
            QThread::msleep(SLEEP_STEP_MS);
            if (progress->isCancelled())
                return errorResult(QStringLiteral("Operation cancelled"));
        }

        if (!known.seen) {
            // No answer has delivered the file yet: it is asked for whole.
            qInfo().noquote() << "DownloadSession: requesting again" << NetworkLogRedaction::redactUrl(QUrl(url, QUrl::TolerantMode));
            current = run(first);
            lastOffset = -1;
        } else {
            qInfo().noquote() << "DownloadSession: resuming download of" << NetworkLogRedaction::redactUrl(QUrl(url, QUrl::TolerantMode))
                              << ", pos=" << position << ", Content-Type:" << current.contentType << ", ETag: " << current.etag
                              << ", Last-Modified:" << current.lastModified;
            current = getRange(url, position, known.total, &file, sizeLimit > 0 ? sizeLimit - position : 0, progress, written);
            lastOffset = position;
        }

        ++attempts;
    }
}

std::optional<int> DownloadSession::retryAfterMs(const std::optional<QString>& header, const QDateTime& now)
{
    if (!header.has_value())
        return std::nullopt;
    const QString text = header->trimmed();
    bool isNumber = false;
    const qint64 seconds = text.toLongLong(&isNumber);
    if (isNumber)
        return seconds < 0 ? std::nullopt : std::optional<int>(int(qMin<qint64>(seconds, MAX_RETRY_AFTER_MS / 1000) * 1000));
    const QDateTime at = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!at.isValid())
        return std::nullopt;
    return int(qBound<qint64>(0, now.msecsTo(at), MAX_RETRY_AFTER_MS));
}
