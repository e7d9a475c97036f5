#pragma once

#include "foundation/DownloadResult.h"

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <optional>

class ActionProgress;
class QIODevice;

// Drives one started reply to its end on the calling thread: copies the body
// into the output while advancing the progress, and enforces the size limit,
// the inactivity time-out and cancellation. The body is read into a few
// buffers of its own, each filled before it is written: every byte is copied
// once on its way from the network layer to the output, and no buffer is
// made per piece that arrives.
class DownloadAction : public QObject {
    Q_OBJECT
public:
    static const char* const TIMER_PROPERTY_KEY;
    // What the network layer may hold of a body before it is read: it reads
    // the socket in pieces of this size on its own thread, and each piece in
    // flight stays resident. A quarter of a MiB keeps the thread busy; more
    // only raises the download's memory.
    static constexpr qint64 READ_BUFFER_SIZE = 262144;
    // The size of the buffers the body is written from.
    static constexpr int WRITE_BLOCK_SIZE = 262144;

    // Returns an error text when the response must not be written to the
    // output (for example a ranged answer that does not start at the offset).
    using ResponseCheck = std::function<QString(const DownloadResult&)>;
    // Told of every run of body bytes the output took, in order, with the
    // output's position before them. The bytes are one of the action's
    // buffers, shared, not copied: an observer may keep them, and the action
    // uses that buffer again only once the observer has let go of it.
    using WriteObserver = std::function<void(qint64 position, const QByteArray& bytes)>;

    DownloadAction(const QString& url, QIODevice* output, qint64 sizeLimit, ActionProgress* progress, QNetworkReply* reply,
        std::optional<int> expectedStatus, std::optional<int> inactivityTimeout);

    // Checked once, before the first byte of the body is written.
    void setResponseCheck(const ResponseCheck& check);
    // Bodies of error statuses (400 and above) are then read but not written,
    // so that an error page never ends up inside a downloaded file.
    void setDiscardErrorBodies(bool discard);
    void setWriteObserver(const WriteObserver& observer);

    DownloadResult exec();

    // Set when a request that carries credentials was redirected to another
    // host: the request was stopped there, and the caller may repeat it at
    // this address without the credentials.
    std::optional<QUrl> redirectWithoutAuthorization() const;
    // Set when a request that carries credentials was redirected to its own
    // host: the request was stopped there, and the caller repeats it at this
    // address with the credentials, counting the hops itself.
    std::optional<QUrl> redirectWithAuthorization() const;

public slots:
    void replyReadyRead();
    void replyError(QNetworkReply::NetworkError code);
    void replySslErrors(const QList<QSslError>& errors);
    void replyFinished();

signals:
    void downloadCompleted();

private:
    void readToEnd();
    // A buffer that nobody else holds, of WRITE_BLOCK_SIZE bytes.
    QByteArray& freeBuffer();
    // Writes what the current buffer holds and tells the observer; false
    // (with the result failed) when the output took less.
    bool writeBuffered();
    bool checkCancelled();
    void onRedirected(const QUrl& target);
    void captureHeaders();
    bool responseBelongs();
    QString logUrl() const;
    // The failure text for a final status this request does not accept;
    // empty when it does.
    QString statusProblem(const QVariant& status) const;
    // True when the body written is shorter than the length the answer
    // announced: the connection closed early.
    bool bodyCutShort() const;

    QIODevice* m_output;
    DownloadResult m_result;
    QUrl m_url;
    qint64 m_sizeLimit;
    ActionProgress* m_progress;
    std::optional<int> m_expectedStatus;
    QNetworkReply* m_reply;
    qint64 m_bytesRead = 0;
    // The buffers, the one being filled and how much of it is. A deque: the
    // one being filled stays where it is while another is added.
    std::deque<QByteArray> m_buffers;
    QByteArray* m_filling = nullptr;
    int m_filled = 0;

    ResponseCheck m_responseCheck;
    WriteObserver m_writeObserver;
    bool m_responseChecked = false;
    bool m_discardErrorBodies = false;
    std::optional<QUrl> m_redirectTarget;
    bool m_redirectKeepsAuthorization = false;
    // A 304 means "not modified" only to a request that made a condition.
    bool m_conditional = false;
};
