#pragma once

#include "foundation/DownloadResult.h"

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class ActionProgress;
class QIODevice;

// Drives one started reply to its end on the calling thread: copies the body
// into the output in chunks while advancing the progress, and enforces the
// size limit, the inactivity time-out and cancellation.
class DownloadAction : public QObject {
    Q_OBJECT
public:
    static const char* const TIMER_PROPERTY_KEY;
    static constexpr qint64 READ_BUFFER_SIZE = 524288;

    // Returns an error text when the response must not be written to the
    // output (for example a ranged answer that does not start at the offset).
    using ResponseCheck = std::function<QString(const DownloadResult&)>;
    // Told of every run of body bytes the output took, in order, with the
    // output's position before them. The bytes are shared, not copied, so an
    // observer may keep them.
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

    ResponseCheck m_responseCheck;
    WriteObserver m_writeObserver;
    bool m_responseChecked = false;
    bool m_discardErrorBodies = false;
    std::optional<QUrl> m_redirectTarget;
    bool m_redirectKeepsAuthorization = false;
    // A 304 means "not modified" only to a request that made a condition.
    bool m_conditional = false;
};
