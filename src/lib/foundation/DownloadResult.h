#pragma once

#include <QString>

#include <optional>

class QUrl;

// How an HTTP exchange ended.
enum DownloadStatus : qint32 {
    NONE = 0,
    COMPLETED = 1,
    NOT_MODIFIED = 2,
};

// The outcome of one HTTP exchange: the first failure text (a cancellation
// always wins), how it ended, and the validators of the last response.
struct [[nodiscard]] DownloadResult {
    bool ok = true;
    QString errorMessage;
    DownloadStatus status = NONE;
    std::optional<bool> acceptRanges { false };
    std::optional<QString> lastModified;
    std::optional<QString> etag;
    std::optional<QString> contentRange;
    std::optional<QString> contentType;
    // The "Retry-After" header: seconds, or a date, after which a server that
    // is busy or down for a while wants to be asked again.
    std::optional<QString> retryAfter;
    // The HTTP status of the last response, when one arrived; lets the
    // resumable download tell a server that ignored the range from a
    // transient failure.
    std::optional<int> httpStatus;
    // The reason phrase of that status ("Service Unavailable"), for the user.
    std::optional<QString> reasonPhrase;
    // The network layer's own code for a failure below HTTP
    // (QNetworkReply::NetworkError; 0 when it reported none).
    int networkError = 0;
    // The length of the whole file as the last response gave it: the
    // Content-Length of a 200 answer, the total of a 206 answer's
    // Content-Range. A resume refuses a file whose length changed.
    std::optional<qint64> totalLength;
    // A failure of this side, set with the failure that stands: another
    // request for the rest of the file would meet it again.
    enum class LocalFailure { NONE, SIZE_LIMIT, WRITE };
    LocalFailure localFailure = LocalFailure::NONE;

    QString error() const { return errorMessage; }
    bool tryFail(const QString& text);
    bool failLocally(LocalFailure failure, const QString& text);
    void cancelled();

    static QString sizeLimitText(qint64 limit);

    // Why the exchange with url failed, as a clause a user reads after
    // "Could not check for updates: ": "the server answered 503 Service
    // Unavailable", "could not reach the download server 127.0.0.1:9:
    // connection refused". The technical text stays in errorMessage.
    QString problemForUser(const QUrl& url) const;
    // What failed and why, as one sentence: a reason that already says what
    // could not be done stands alone.
    static QString failureSentence(const QString& whatFailed, const QString& problem);
};
