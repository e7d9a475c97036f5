#include "foundation/DownloadAction.h"

#include "foundation/ActionProgress.h"
#include "foundation/HttpStatus.h"
#include "foundation/NetworkLogRedaction.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QIODevice>
#include <QMetaEnum>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

const char* const DownloadAction::TIMER_PROPERTY_KEY = "AMBREL_SIGNAL";

namespace {
// How soon a cancelled progress ends its running download.
constexpr int CANCEL_CHECK_INTERVAL_MS = 100;

std::optional<QString> headerText(const QNetworkReply* reply, const QByteArray& name)
{
    if (!reply->hasRawHeader(name))
        return std::nullopt;
    QByteArray value = reply->rawHeader(name);
    const int nul = value.indexOf('\0');
    if (nul >= 0)
        value.truncate(nul);
    return QString::fromUtf8(value);
}

bool sameOrigin(const QUrl& a, const QUrl& b) { return a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(-1) == b.port(-1); }

QString expectedStatusText(int expected, const QVariant& status)
{
    return QStringLiteral("Expected status ") + QString::number(expected) + QStringLiteral(" but was ")
        + (status.isValid() ? status.toString() : QString());
}

std::optional<qint64> totalLengthOf(int status, const QNetworkReply* reply, const std::optional<QString>& contentRange)
{
    bool valid = false;
    qint64 total = -1;
    if (status == HttpStatus::OK && reply->hasRawHeader("Content-Length")) {
        total = reply->rawHeader("Content-Length").trimmed().toLongLong(&valid);
    } else if (status == HttpStatus::PARTIAL_CONTENT && contentRange.has_value()) {
        // "bytes first-last/total"; a total of "*" is unknown.
        total = contentRange->section(QLatin1Char('/'), 1).trimmed().toLongLong(&valid);
    }
    if (!valid || total < 0)
        return std::nullopt;
    return total;
}

// Where the caller names no status, a download is complete only with the
// whole body (200); a post may also be answered by a creation, an acceptance
// or an empty answer. Anything else (an informational or partial answer, a
// proxy's transformed copy, a redirect that was not followed) is no success.
bool isAcceptedWithoutExpectation(QNetworkAccessManager::Operation operation, int status)
{
    if (operation == QNetworkAccessManager::PostOperation || operation == QNetworkAccessManager::PutOperation)
        return status == HttpStatus::OK || status == HttpStatus::CREATED || status == HttpStatus::ACCEPTED
            || status == HttpStatus::NO_CONTENT;
    return status == HttpStatus::OK;
}
// The network layer hands a body over in blocks of up to the read buffer
// size, allocated on its thread and freed on ours. With glibc's adaptive
// thresholds some of these blocks are mapped afresh and the heap is trimmed
// under others, so a large download keeps faulting new pages in (up to tens of
// thousands per GiB, which made some runs take half again as long). Fixed
// thresholds above the block size keep the blocks in the heap, which then holds
// at most a few MiB free. The setting is the process's; it is made once.
void keepTransferBlocksInTheHeap()
{
#ifdef __GLIBC__
    static const bool applied = [] {
        mallopt(M_MMAP_THRESHOLD, 4 * DownloadAction::READ_BUFFER_SIZE);
        mallopt(M_TRIM_THRESHOLD, 16 * DownloadAction::READ_BUFFER_SIZE);
        return true;
    }();
    Q_UNUSED(applied);
#endif
}
} // namespace

DownloadAction::DownloadAction(const QString& url, QIODevice* output, qint64 sizeLimit, ActionProgress* progress, QNetworkReply* reply,
    std::optional<int> expectedStatus, std::optional<int> inactivityTimeout)
    : m_output(output)
    , m_url(QUrl(url, QUrl::TolerantMode))
    , m_sizeLimit(sizeLimit)
    , m_progress(progress)
    , m_expectedStatus(expectedStatus)
    , m_reply(reply)
{
    keepTransferBlocksInTheHeap();
    reply->setReadBufferSize(READ_BUFFER_SIZE);
    const QNetworkRequest& request = reply->request();
    m_conditional = request.hasRawHeader("If-Modified-Since") || request.hasRawHeader("If-None-Match");

    connect(reply, &QNetworkReply::errorOccurred, this, &DownloadAction::replyError);
    connect(reply, &QNetworkReply::sslErrors, this, &DownloadAction::replySslErrors);
    connect(reply, &QNetworkReply::readyRead, this, &DownloadAction::replyReadyRead);
    connect(reply, &QNetworkReply::finished, this, &DownloadAction::replyFinished);
    connect(reply, &QNetworkReply::redirected, this, &DownloadAction::onRedirected);

    // The progress is cancelled from another thread; the abort runs here,
    // inside the request's event loop. The loop looks at the progress's flag
    // rather than taking its signal: a signal sent across threads while this
    // action ends would race the end of the connection (and leak it).
    auto* cancelWatch = new QTimer(reply);
    cancelWatch->setInterval(CANCEL_CHECK_INTERVAL_MS);
    connect(reply, &QNetworkReply::finished, cancelWatch, &QTimer::stop);
    connect(cancelWatch, &QTimer::timeout, this, [this] {
        if (!this->m_reply->isFinished() && m_progress->isCancelled()) {
            qInfo() << "DownloadAction: cancelled download by the progress";
            this->m_reply->abort();
        }
    });
    cancelWatch->start();

    if (!inactivityTimeout.has_value())
        return;
    auto* timer = new QTimer(reply);
    timer->setInterval(*inactivityTimeout);
    timer->setProperty(TIMER_PROPERTY_KEY, true);
    auto activity = [timer] { timer->setProperty(TIMER_PROPERTY_KEY, true); };
    connect(reply, &QNetworkReply::readyRead, timer, activity);
    connect(reply, &QNetworkReply::redirected, timer, activity);
    connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    connect(reply, &QNetworkReply::sslErrors, timer, &QTimer::stop);
    connect(reply, &QNetworkReply::errorOccurred, timer, &QTimer::stop);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        const QVariant seen = timer->property(TIMER_PROPERTY_KEY);
        if (seen.isValid() && !seen.toBool() && !this->m_reply->isFinished()) {
            qInfo().noquote() << "Network reply timeout on " << logUrl();
            m_result.tryFail(QStringLiteral("Connection timeout"));
            timer->stop();
            this->m_reply->abort();
        }
        timer->setProperty(TIMER_PROPERTY_KEY, false);
    });
    timer->start();
}

void DownloadAction::setResponseCheck(const ResponseCheck& check) { m_responseCheck = check; }

void DownloadAction::setDiscardErrorBodies(bool discard) { m_discardErrorBodies = discard; }

void DownloadAction::setWriteObserver(const WriteObserver& observer) { m_writeObserver = observer; }

std::optional<QUrl> DownloadAction::redirectWithoutAuthorization() const
{
    if (m_redirectKeepsAuthorization)
        return std::nullopt;
    return m_redirectTarget;
}

std::optional<QUrl> DownloadAction::redirectWithAuthorization() const
{
    if (!m_redirectKeepsAuthorization)
        return std::nullopt;
    return m_redirectTarget;
}

QString DownloadAction::logUrl() const { return NetworkLogRedaction::redactUrl(m_url); }

DownloadResult DownloadAction::exec()
{
    const auto release = qScopeGuard([started = m_reply]() { started->deleteLater(); });

    if (m_progress->isCancelled()) {
        m_result.cancelled();
        m_reply->abort();
        return m_result;
    }
    qInfo().noquote() << "Started request" << logUrl();
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        qCritical().noquote() << "Downloading" << logUrl() << "from UI Thread!";
    if (!m_result.ok)
        return m_result;

    QEventLoop loop;
    connect(this, &DownloadAction::downloadCompleted, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    loop.exec();
    // What was taken in and not written yet, however the request ended.
    writeBuffered();

    qInfo().noquote() << "Finished request" << logUrl() << "size:" << m_output->size();
    if (m_progress->isCancelled())
        m_result.cancelled();
    return m_result;
}

void DownloadAction::replyReadyRead() { readToEnd(); }

bool DownloadAction::checkCancelled()
{
    if (!m_progress->isCancelled())
        return false;
    qInfo() << "DownloadAction::cancelled";
    m_result.cancelled();
    m_reply->abort();
    return true;
}

QString DownloadAction::statusProblem(const QVariant& status) const
{
    // A redirect that reaches this point was not followed (the request
    // refuses redirects): say where it led, in its log form.
    const QByteArray location = m_reply->rawHeader("Location");
    if (status.isValid() && status.toInt() >= HttpStatus::FIRST_REDIRECT && status.toInt() < HttpStatus::FIRST_ERROR && !location.isEmpty())
        return QStringLiteral("Redirect to %1 not followed (HTTP status %2)")
            .arg(NetworkLogRedaction::redactUrl(m_url.resolved(QUrl::fromEncoded(location))), status.toString());
    if (m_expectedStatus.has_value()) {
        if (status.isValid() && status.toInt() == *m_expectedStatus)
            return QString();
        return expectedStatusText(*m_expectedStatus, status);
    }
    if (status.isValid() && isAcceptedWithoutExpectation(m_reply->operation(), status.toInt()))
        return QString();
    return QStringLiteral("Unexpected HTTP status ") + (status.isValid() ? status.toString() : QStringLiteral("(none)"));
}

bool DownloadAction::bodyCutShort() const
{
    // A HEAD answer announces a length it never sends, and a decoded body
    // differs in length from the encoded one that was announced.
    if (m_reply->operation() == QNetworkAccessManager::HeadOperation)
        return false;
    if (m_discardErrorBodies && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= HttpStatus::FIRST_ERROR)
        return false;
    const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return false;
    bool valid = false;
    const qint64 announced = m_reply->rawHeader("Content-Length").trimmed().toLongLong(&valid);
    return valid && m_bytesRead < announced;
}

bool DownloadAction::responseBelongs()
{
    if (m_responseChecked)
        return true;
    m_responseChecked = true;
    captureHeaders();
    // Error statuses fail through the network layer's own error; their
    // bodies may still be of use to the caller.
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() < HttpStatus::FIRST_ERROR || m_expectedStatus.has_value()) {
        const QString problem = statusProblem(status);
        if (!problem.isEmpty()) {
            qCritical().noquote() << "DownloadAction:" << problem << "from" << logUrl();
            m_result.tryFail(problem);
            return false;
        }
    }
    if (m_responseCheck) {
        const QString text = m_responseCheck(m_result);
        if (!text.isEmpty()) {
            m_result.tryFail(text);
            return false;
        }
    }
    return true;
}

QByteArray& DownloadAction::freeBuffer()
{
    for (QByteArray& buffer : m_buffers) {
        if (!buffer.isDetached())
            continue;
        // The observer let go of it on another thread: what it did with the
        // bytes comes before what is written into them now.
        std::atomic_thread_fence(std::memory_order_acquire);
        buffer.resize(WRITE_BLOCK_SIZE);
        return buffer;
    }
    m_buffers.emplace_back();
    QByteArray& buffer = m_buffers.back();
    buffer.reserve(WRITE_BLOCK_SIZE);
    buffer.resize(WRITE_BLOCK_SIZE);
    return buffer;
}

bool DownloadAction::writeBuffered()
{
    if (m_filling == nullptr)
        return true;
    QByteArray& buffer = *std::exchange(m_filling, nullptr);
    const int filled = std::exchange(m_filled, 0);
    if (filled == 0)
        return true;
    // Keeps the buffer's room: it is filled again later.
    buffer.resize(filled);
    const qint64 position = m_output->pos();
    const qint64 written = m_output->write(buffer.constData(), filled);
    if (m_writeObserver && written > 0)
        m_writeObserver(position, written == filled ? buffer : buffer.left(int(written)));
    if (written == filled)
        return true;
    const QString text = QStringLiteral("Unable to write to disk: ") + m_output->errorString();
    if (m_result.failLocally(DownloadResult::LocalFailure::WRITE, text))
        qCritical().noquote() << "DownloadAction:" << text;
    return false;
}

void DownloadAction::readToEnd()
{
    if (checkCancelled())
        return;
    // Bytes that arrived before a network error are body bytes all the same:
    // they are written, so a resume continues after the last byte received.
    // (An abort of ours discards what the reply still buffered.)
    for (;;) {
        const qint64 available = m_reply->bytesAvailable();
        if (available <= 0)
            break;
        // Read before anything is decided: some replies (local files) tell
        // their status only once they are read. Bytes taken count only once
        // the buffer's fill moves past them.
        if (m_filling == nullptr)
            m_filling = &freeBuffer();
        const qint64 read = m_reply->read(m_filling->data() + m_filled, qMin<qint64>(available, WRITE_BLOCK_SIZE - m_filled));
        if (read <= 0)
            break;
        if (m_discardErrorBodies && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= HttpStatus::FIRST_ERROR)
            continue;
        // Nothing of a response that does not belong in the output is written.
        if (!responseBelongs()) {
            m_reply->abort();
            return;
        }
        if (m_sizeLimit > 0 && m_bytesRead + read > m_sizeLimit) {
            const QString text = DownloadResult::sizeLimitText(m_sizeLimit);
            if (m_result.failLocally(DownloadResult::LocalFailure::SIZE_LIMIT, text))
                qCritical().noquote() << "DownloadAction::replyReadyRead:" << text;
            m_reply->abort();
            return;
        }
        if (m_progress->isCancelled()) {
            qInfo() << "DownloadAction::cancelled";
            m_result.cancelled();
            m_reply->abort();
            return;
        }
        m_filled += int(read);
        m_bytesRead += read;
        m_progress->advance(read);
        if (m_filled == WRITE_BLOCK_SIZE && !writeBuffered()) {
            m_reply->abort();
            return;
        }
    }
    if (m_reply->error() != QNetworkReply::NoError && !m_redirectTarget.has_value()) {
        const QString text = NetworkLogRedaction::redactUrlIn(m_reply->errorString(), m_reply->url());
        if (m_result.ok)
            qCritical().noquote() << "DownloadAction::replyReadyRead: Error: " << text;
        if (m_result.tryFail(text))
            m_result.networkError = m_reply->error();
        m_reply->abort();
    }
}

void DownloadAction::onRedirected(const QUrl& target)
{
    qInfo().noquote() << logUrl() << "redirects to" << NetworkLogRedaction::redactUrl(target);
    // Requests with credentials are started with the user-verified policy, so
    // that the credentials never travel to another host or over plain HTTP.
    const QNetworkRequest& request = m_reply->request();
    if (request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt() != QNetworkRequest::UserVerifiedRedirectPolicy)
        return;
    if (m_url.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https")) {
        m_result.tryFail(QStringLiteral("Insecure redirect"));
        m_reply->abort();
        return;
    }
    // The session repeats the request at the new address itself, so that it
    // can count the hops (the network layer does not count the redirects it
    // is allowed to follow) and decide about the credentials.
    m_redirectKeepsAuthorization = sameOrigin(m_url, target);
    if (!m_redirectKeepsAuthorization)
        qInfo().noquote() << "Not forwarding the authorization to another host:" << NetworkLogRedaction::redactUrl(target);
    m_redirectTarget = target;
    m_reply->abort();
}

void DownloadAction::replyError(QNetworkReply::NetworkError code)
{
    if (m_redirectTarget.has_value() && code == QNetworkReply::OperationCanceledError)
        return;
    const QString text = NetworkLogRedaction::redactUrlIn(m_reply->errorString(), m_reply->url());
    qInfo().noquote() << "DownloadAction::replyError:" << text << "from:" << NetworkLogRedaction::redactUrl(m_reply->url())
                      << "error code:" << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    if (m_result.tryFail(text))
        m_result.networkError = code;
}

void DownloadAction::replySslErrors(const QList<QSslError>& errors)
{
    qCritical().noquote() << "DownloadAction::replySslErrors url" << NetworkLogRedaction::redactUrl(m_reply->url());
    QString message;
    for (const QSslError& error : errors) {
        qCritical().noquote() << "DownloadAction::replySslErrors error" << error.errorString();
        qCritical().noquote() << "SSL error certificate:\n" << error.certificate().toText();
        message += error.errorString() + QLatin1Char(' ');
    }
    m_result.tryFail(message);
}

void DownloadAction::captureHeaders()
{
    m_result.contentType = headerText(m_reply, "Content-Type");
    m_result.contentRange = headerText(m_reply, "Content-Range");
    m_result.lastModified = headerText(m_reply, "Last-Modified");
    m_result.etag = headerText(m_reply, "ETag");
    m_result.retryAfter = headerText(m_reply, "Retry-After");
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    m_result.httpStatus = status.isValid() ? std::optional<int>(status.toInt()) : std::optional<int>();
    const QString phrase = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    m_result.reasonPhrase = phrase.isEmpty() ? std::optional<QString>() : std::optional<QString>(phrase);
    m_result.totalLength = totalLengthOf(status.toInt(), m_reply, m_result.contentRange);

    bool ranges = false;
    for (const QByteArray& unit : m_reply->rawHeader("Accept-Ranges").split(',')) {
        if (unit.trimmed().toLower() == "bytes")
            ranges = true;
    }
    m_result.acceptRanges = ranges;
}

void DownloadAction::replyFinished()
{
    captureHeaders();
    if (m_redirectTarget.has_value()) {
        emit downloadCompleted();
        return;
    }
    if (m_progress->isCancelled()) {
        qInfo().noquote() << "Downloader: download cancelled for" << NetworkLogRedaction::redactUrl(m_reply->url());
        m_result.cancelled();
        m_reply->abort();
        emit downloadCompleted();
        return;
    }
    readToEnd();

    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    QStringList headers;
    for (const QNetworkReply::RawHeaderPair& pair : m_reply->rawHeaderPairs())
        headers << QString::fromUtf8(pair.first + ": " + NetworkLogRedaction::redactHeaderValue(pair.first, pair.second));
    qDebug().noquote() << "Download Response:" << logUrl() << ", response:" << status.toString() << "("
                       << headers.join(QStringLiteral(", ")) << ")";

    if (status.isValid() && status.toInt() == HttpStatus::NOT_MODIFIED && m_conditional) {
        m_result.status = NOT_MODIFIED;
    } else if (!m_result.ok) {
        // the first failure stands
    } else if (const QString problem = statusProblem(status); !problem.isEmpty()) {
        qCritical().noquote() << "DownloadAction:" << problem << "from" << logUrl();
        m_result.tryFail(problem);
    } else if (bodyCutShort()) {
        // The network layer reports some early closes as a finished reply.
        qWarning().noquote() << "DownloadAction: the body ended after" << m_bytesRead << "bytes, short of its length, from" << logUrl();
        m_result.tryFail(QStringLiteral("Connection closed"));
    } else {
        m_result.status = COMPLETED;
    }
    emit downloadCompleted();
}
