#pragma once

#include "foundation/DownloadAction.h"
#include "foundation/DownloadResult.h"
#include "foundation/HttpStatus.h"
#include "foundation/Result.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <optional>

class ActionProgress;
class DownloadAccessManagerHolder;
class QDateTime;
class QIODevice;
class SettingsManager;

// The program's one HTTP client. Every operation is synchronous on the calling
// thread (a nested event loop runs while it waits); a session belongs to the
// thread that made it, and its requests run one after the other.
class DownloadSession : public QObject {
    Q_OBJECT
public:
    static constexpr int MAX_ATTEMPTS_WITHOUT_GROWTH = 20;
    static constexpr int SLEEP_STEP_MS = 300;
    static constexpr int WAIT_AFTER_GROWTH_MS = 500;
    static constexpr int EXPECTED_RANGE_STATUS = HttpStatus::PARTIAL_CONTENT;
    // The longest pause a server's "Retry-After" may ask for.
    static constexpr int MAX_RETRY_AFTER_MS = 120000;

    explicit DownloadSession(SettingsManager* settingsManager);

    DownloadResult get(const QString& url, const std::optional<QString>& ifModifiedSince, QIODevice* output, qint64 sizeLimit,
        ActionProgress* progress, const std::optional<QString>& authorization);
    // Later requests follow no redirect: a redirect answer is a failure.
    void refuseRedirects() { m_redirectsRefused = true; }

    // The session's requests follow no redirect while a guard lives, as
    // after refuseRedirects; the session's own setting returns with its end.
    class RedirectsRefused {
    public:
        explicit RedirectsRefused(DownloadSession& session);
        ~RedirectsRefused();
        RedirectsRefused(const RedirectsRefused&) = delete;
        RedirectsRefused& operator=(const RedirectsRefused&) = delete;

    private:
        DownloadSession& m_session;
        const bool m_refusedBefore;
    };
    DownloadResult post(const QString& url, const std::optional<QString>& ifModifiedSince, QIODevice* output, qint64 sizeLimit,
        ActionProgress* progress, const QJsonObject& body);
    DownloadResult post(const QString& url, const std::optional<QString>& ifModifiedSince, QIODevice* output, qint64 sizeLimit,
        ActionProgress* progress, const QMap<QString, QString>& form, const std::optional<QString>& authorization);
    // Appends the bytes from `offset` on to `output`, which already holds the
    // bytes before it; only a 206 answer that starts at the offset is written.
    DownloadResult getFromOffset(const QString& url, qint64 offset, QIODevice* output, qint64 sizeLimit, ActionProgress* progress);
    // Downloads into the file, resuming broken transfers while the server's
    // validators stay the same. An answer that cannot continue the file (the
    // file changed, or the range was ignored or shifted) starts the download
    // over from the first byte, once; a server error (5xx) is asked again
    // like a broken transfer, after the pause its "Retry-After" asks for. A
    // partial file is left for the caller. The observer sees every byte
    // written to the file, from its start on (again after a start over).
    Result<void> getFile(const QString& url, const QString& filePath, qint64 sizeLimit, ActionProgress* progress,
        const DownloadAction::WriteObserver& written = {});

    // The wait before a resume, by the number of attempts since the file last grew.
    static int waitByAttempt(int attempt);
    // The pause a "Retry-After" header asks for (seconds or a date), at most
    // MAX_RETRY_AFTER_MS; no value for a missing or unreadable header.
    static std::optional<int> retryAfterMs(const std::optional<QString>& header, const QDateTime& now);

    template <typename T> static bool updateIfNotSetOrCheckNotSame(std::optional<T>& known, const std::optional<T>& current)
    {
        if (!known.has_value() && current.has_value()) {
            known = current;
            return false;
        }
        return known.has_value() && current.has_value() && *known != *current;
    }

private:
    struct Exchange;
    struct KnownFile;
    DownloadResult run(const Exchange& exchange);
    // getFromOffset that also refuses an answer whose total length differs
    // from the one known for the file.
    DownloadResult getRange(const QString& url, qint64 offset, const std::optional<qint64>& knownTotal, QIODevice* output, qint64 sizeLimit,
        ActionProgress* progress, const DownloadAction::WriteObserver& written = {});

    DownloadAccessManagerHolder* m_holder;
    SettingsManager* m_settingsManager;
    bool m_redirectsRefused = false;
};
