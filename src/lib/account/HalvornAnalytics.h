#pragma once

#include "account/Whitelist.h"
#include "foundation/Build.h"
#include "foundation/DownloadResult.h"
#include "foundation/Result.h"
#include "foundation/SelfSettings.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include <atomic>
#include <optional>

class ProgressManager;
class SettingsManager;

// Records usage statistics as one compact JSON object per line in the event
// log. Records wait in a buffer that a 60-second timer appends to the file;
// nothing is recorded while the user has not allowed anonymous statistics.
// Once an hour, and on request, the records that the remote whitelist allows
// are sent to the statistics service and the log is emptied.
//
// The record operations may be called from any thread; the buffer lock
// serialises the buffer and the file. The send lock guards the enabled flag
// and is always taken before the buffer lock.
class HalvornAnalytics : public QObject {
    Q_OBJECT
public:
    static constexpr int WRITE_INTERVAL_MS = 60 * 1000;
    static constexpr int SEND_INTERVAL_MS = 60 * 60 * 1000;
    static constexpr qint64 DOCUMENT_SIZE_LIMIT = qint64(1024) * 1024;
    static constexpr int RECORDS_PER_RUN = 200;

    HalvornAnalytics(
        QString deviceId, const QString& logFilePath, ProgressManager* progressManager, SettingsManager* settingsManager, QObject* parent);

    void addEvent(
        const QString& groupId, const QString& eventId, const QJsonObject& data, const QString& groupVersion, const QString& bucket);
    void addState(const QString& groupId, const QString& eventId, const QJsonObject& data);
    void addState_enabled(const QString& groupId, bool enabled);
    // The states of the settings rows whose value differs between the two,
    // or of every row when `all` is set, as the new settings have them.
    void addSettingsStates(const SelfSettings& newSettings, const SelfSettings& oldSettings, bool all);
    // Completes the record with the recorder's members and buffers it.
    void addRawEvent(QJsonObject record);

    // Appends the buffered records to the log; on failure they stay buffered
    // and the write timer tries again.
    void writeEventLog();
    // Switches recording and the hourly send on or off. Switching off empties
    // the log and drops what is still buffered.
    void enable(bool allow);

    QString getLogFilePath() const { return m_logFilePath; }

    // Starts a send job now, when statistics are allowed, whether or not this
    // device is sampled in.
    void forcedSending();
    // The job of the hourly tick: sends when this device is sampled in,
    // otherwise drops the allowed records unsent.
    void hourlySending();
    // Whether this device is among the `percent` per cent that send.
    bool isEnabled(int percent) const;
    // Whether an address may be asked for statistics documents or sent
    // records: https, or http on this machine.
    static bool isAcceptedAddress(const QString& url);

    // The groups of a whitelist document that apply to `build`.
    static Result<QMap<QString, Whitelist>> processWhitelist(const QByteArray& document, const QString& build = Build::Version);
    static bool checkBuildRange(const QJsonArray& builds, const QString& build = Build::Version);
    static bool isEventIdAllowed(const Whitelist& whitelist, const QString& eventId);

    // The test timer seam: how long records wait in the buffer before the
    // timed write (WRITE_INTERVAL_MS unless changed).
    void setWriteInterval(int milliseconds) { m_writeIntervalMs = milliseconds; }

signals:
    void dumpEventLogOnDiskAfterTimeout();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void addBaselineMetric(const QString& groupId, const QString& eventId);
    void addUICounters();
    void resetLogFile();
    void createLogFile() const;

    void runSendJob(bool forced);
    void checkTELVEXAssistant();
    DownloadResult loadFile(QByteArray* out, const QString& url) const;
    void fetchWhitelist(const QString& url);
    // The allowed records of the log in file order; `readBytes` is how much
    // of the file was read.
    QVariantList getEvents(qint64* readBytes) const;
    std::optional<QJsonObject> getJson(qint64* readBytes) const;
    void sendMetrics(const QJsonObject& body, qint64 readBytes);
    // Removes the first `readBytes` of the log: what a send job read. Records
    // appended since stay for the next job.
    void dropReadRecords(qint64 readBytes);

    QTimer m_writeTimer;
    QByteArray m_pendingBuffer;
    const QString m_logFilePath;
    const QString m_sessionId;
    QMutex m_bufferLock;
    QMutex m_sendLock;
    ProgressManager* const m_progressManager;
    SettingsManager* const m_settingsManager;
    std::atomic<bool> m_enabled { false };
    int m_sendTimerId = 0;
    int m_writeIntervalMs = WRITE_INTERVAL_MS;
    // Written only by send jobs, under the send lock.
    QString m_uploadUrl;
    QMap<QString, Whitelist> m_whitelists;
    bool m_remoteEnabled = false;
    const QString m_deviceId;
};
