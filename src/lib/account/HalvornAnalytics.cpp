/*
 * Turns usage events, states and settings into JSON records and carries them to the event log. The
 * add methods build a record and pass it to addRawEvent, which stamps it, appends it to a buffer
 * and emits a signal; the queued handler of that signal starts the write timer, whose timeout
 * moves the buffer to the file. The enabled flag gates recording, and enable also starts the
 * hourly timer whose ticks launch send jobs. The buffer lock covers both buffer and file, so
 * appending, emptying and trimming the log cannot overlap.
 */
#include "account/HalvornAnalytics.h"

#include "foundation/AtomicFile.h"
#include "foundation/Build.h"
#include "foundation/Constants.h"
#include "foundation/FileUtils.h"
#include "foundation/OwnerOnlyAccess.h"
#include "foundation/SettingsManager.h"
#include "foundation/WorkerThread.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTimerEvent>
#include <QUuid>

namespace {

const QString GROUP_VERSION = QStringLiteral("1");
// The bucket given to state and baseline records; addEvent lets its caller choose one.
const QString NO_BUCKET = QStringLiteral("-1");
const QString REGISTERED = QStringLiteral("registered");
const QString INVOKED = QStringLiteral("invoked");

// The last group of a random UUID: 12 lower-case hexadecimal digits.
QString newSessionId() { return QUuid::createUuid().toString().mid(25, 12); }

// Builds the part of a record that differs by kind. The time, session, build and recorder version
// are added later by addRawEvent.
QJsonObject newRecord(const QString& groupId, const QString& groupVersion, const QString& bucket, const QJsonObject& event)
{
    return { { QStringLiteral("group"), QJsonObject { { QStringLiteral("id"), groupId }, { QStringLiteral("version"), groupVersion } } },
        { QStringLiteral("bucket"), bucket }, { QStringLiteral("event"), event } };
}

QJsonObject stateEvent(const QString& eventId, const QJsonObject& data)
{
    return { { QStringLiteral("id"), eventId }, { QStringLiteral("state"), true }, { QStringLiteral("data"), data } };
}

// An empty directory means that none was chosen and counts as the default. The paths are compared
// as text.
bool isCustomInstallLocation(const SelfSettings& settings)
{
    const QString directory = settings.getApplicationInstallDirectory();
    return !directory.isEmpty() && directory != QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

// One row of the recorded settings: the group, whether the new settings
// have it on, and whether the row changed between the two.
struct SettingsRow {
    QString groupId;
    bool enabled;
    bool changed;
};

// The two flags of a row are independent. Raising the rollback depth from 2 to 3 marks the row as
// changed while it stays enabled, since any depth above 1 counts as on; going from 2 to 1 marks it
// changed and disabled.
QList<SettingsRow> settingsRows(const SelfSettings& newSettings, const SelfSettings& oldSettings)
{
    const auto row = [](const char* groupId, bool enabled, bool changed) {
        return SettingsRow { QString::fromLatin1(groupId), enabled, changed };
    };
    return {
        row("ambrel.settings.autoupdate.self", newSettings.getAutoUpdateEnabled(),
            newSettings.getAutoUpdateEnabled() != oldSettings.getAutoUpdateEnabled()),
        row("ambrel.settings.autoupdate.all", newSettings.getAllToolsAutoUpdateEnabled(),
            newSettings.getAllToolsAutoUpdateEnabled() != oldSettings.getAllToolsAutoUpdateEnabled()),
        row("ambrel.settings.global-hotkey", !newSettings.getGlobalHotkey().isEmpty(),
            newSettings.getGlobalHotkey() != oldSettings.getGlobalHotkey()),
        row("ambrel.settings.rollback", newSettings.getChannelRollbackHistoryDepth() > 1,
            newSettings.getChannelRollbackHistoryDepth() != oldSettings.getChannelRollbackHistoryDepth()),
        row("ambrel.settings.autorun", newSettings.getRunOnStartUp(), newSettings.getRunOnStartUp() != oldSettings.getRunOnStartUp()),
        row("ambrel.settings.shell-scripts", newSettings.getShellLinksEnabled(),
            newSettings.getShellLinksEnabled() != oldSettings.getShellLinksEnabled()),
        row("ambrel.settings.custom-location", isCustomInstallLocation(newSettings),
            newSettings.getApplicationInstallDirectory() != oldSettings.getApplicationInstallDirectory()),
    };
}

} // namespace

HalvornAnalytics::HalvornAnalytics(
    QString deviceId, const QString& logFilePath, ProgressManager* progressManager, SettingsManager* settingsManager, QObject* parent)
    : QObject(parent)
    , m_logFilePath(logFilePath)
    , m_sessionId(newSessionId())
    , m_progressManager(progressManager)
    , m_settingsManager(settingsManager)
    , m_deviceId(std::move(deviceId))
{
    const SelfSettings settings = m_settingsManager->getSettings();
    // Must come before the states below, which would be discarded while the flag is still false.
    // When statistics are not allowed, this also empties a log left by an earlier run.
    enable(settings.getAllowAnonymousStatistics());
    createLogFile();

    // Records can arrive on any thread, but a QTimer must be started on its own, so the connection
    // is queued. It is made before the first states are added, or their signals would reach
    // nobody.
    connect(
        this, &HalvornAnalytics::dumpEventLogOnDiskAfterTimeout, this,
        [this] {
            // A running timer is left alone, so that a steady flow of records cannot keep
            // postponing the write: with the 60-second interval, records buffered at 0 and 50
            // seconds are both written at about 60.
            if (m_writeTimer.isActive())
                return;
            QMutexLocker locker(&m_bufferLock);
            m_writeTimer.start(m_writeIntervalMs);
        },
        Qt::QueuedConnection);
    connect(&m_writeTimer, &QTimer::timeout, this, &HalvornAnalytics::writeEventLog);

    // With `all` set each row is recorded whatever its changed flag says, so the
    // default-constructed old settings merely fill the parameter.
    addSettingsStates(settings, SelfSettings(), true);
    addState(QStringLiteral("statistics.ambrel.os.name"), OSforStatistics, {});
    addState(QStringLiteral("statistics.ambrel.os.version"), OSversionForStatistics, {});
    addUICounters();
}

// The log holds the session id and ids of the user's tools: its owner's
// only, in a folder closed to others; older builds left both open.
void HalvornAnalytics::createLogFile() const
{
    const QString folder = QFileInfo(m_logFilePath).absolutePath();
    OwnerOnlyAccess::makeFolders(folder);
    OwnerOnlyAccess::restrictFolder(folder);
    if (!OwnerOnlyAccess::createFile(m_logFilePath))
        qCritical() << "Failed to create event log file";
}

// While recording is on, one call buffers two records: the event itself and a "registered"
// baseline for its group. The baseline uses the fixed group version and no bucket, whatever the
// caller passed for the event.
void HalvornAnalytics::addEvent(
    const QString& groupId, const QString& eventId, const QJsonObject& data, const QString& groupVersion, const QString& bucket)
{
    if (m_enabled) {
        const QJsonObject event { { QStringLiteral("id"), eventId }, { QStringLiteral("count"), 1 }, { QStringLiteral("data"), data } };
        addRawEvent(newRecord(groupId, groupVersion, bucket, event));
    }
    addBaselineMetric(groupId, REGISTERED);
}

// Also buffers two records while recording is on, the second being an "invoked" baseline for the
// group.
void HalvornAnalytics::addState(const QString& groupId, const QString& eventId, const QJsonObject& data)
{
    if (m_enabled)
        addRawEvent(newRecord(groupId, GROUP_VERSION, NO_BUCKET, stateEvent(eventId, data)));
    addBaselineMetric(groupId, INVOKED);
}

void HalvornAnalytics::addState_enabled(const QString& groupId, bool enabled)
{
    addState(groupId, enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"), {});
}

void HalvornAnalytics::addBaselineMetric(const QString& groupId, const QString& eventId)
{
    if (m_enabled)
        addRawEvent(newRecord(groupId, GROUP_VERSION, NO_BUCKET, stateEvent(eventId, {})));
}

void HalvornAnalytics::addSettingsStates(const SelfSettings& newSettings, const SelfSettings& oldSettings, bool all)
{
    for (const SettingsRow& row : settingsRows(newSettings, oldSettings)) {
        if (all || row.changed)
            addState_enabled(row.groupId, row.enabled);
    }
}

void HalvornAnalytics::addUICounters()
{
    for (const char* groupId : { "ambrel.ui.projects", "ambrel.ui.self.settings", "ambrel.ui.self.tabs", "ambrel.ui.tools",
             "ambrel.ui.tools.settings", "ambrel.ui.tools.whatsNew" })
        addBaselineMetric(QString::fromLatin1(groupId), REGISTERED);
}

// The record is taken by value because members are added to it; a member of the same name set by
// the caller is replaced. The time is that of recording, not of the later write to the file.
// Serialising happens before the lock is taken, which keeps the locked part short.
void HalvornAnalytics::addRawEvent(QJsonObject record)
{
    if (!m_enabled)
        return;
    record.insert(QStringLiteral("recorder_version"), QStringLiteral("1"));
    record.insert(QStringLiteral("build"), Build::Version);
    record.insert(QStringLiteral("time"), QDateTime::currentMSecsSinceEpoch());
    record.insert(QStringLiteral("session"), m_sessionId);
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact);

    QMutexLocker locker(&m_bufferLock);
    // Checked again under the lock: switching off drops the buffer under
    // this lock, and a record that raced it must not outlive the switch.
    if (!m_enabled)
        return;
    // Compact JSON contains no raw line breaks, so the newline reliably separates one record from
    // the next.
    m_pendingBuffer.append(line).append('\n');
    // Released before the signal goes out, because QMutex is not recursive and a directly
    // connected slot that takes this lock would deadlock.
    locker.unlock();
    qDebug().noquote() << "Statistics event:" << QString::fromUtf8(line);
    emit dumpEventLogOnDiskAfterTimeout();
}

void HalvornAnalytics::writeEventLog()
{
    QMutexLocker locker(&m_bufferLock);
    if (m_pendingBuffer.isEmpty())
        return;
    // The lock stays held during the append, so no record can enter the buffer between the write
    // and the clear and be lost. The timer repeats until it is stopped, which is what retries a
    // failed append.
    if (appendToFile(m_logFilePath, m_pendingBuffer).ok) {
        m_pendingBuffer.clear();
        m_writeTimer.stop();
    }
}

// Drops the buffer even when there is no file yet, and does not create one in that case. enable
// calls this with the send lock held, which keeps the order of the two locks.
void HalvornAnalytics::resetLogFile()
{
    QMutexLocker locker(&m_bufferLock);
    m_pendingBuffer.clear();
    if (!QFileInfo::exists(m_logFilePath))
        return;
    const Result<void, AtomicWriteError> emptied = writeFileAtomically(m_logFilePath, QByteArray(), OwnerOnlyAccess::FILE_PERMISSIONS);
    if (!emptied.ok)
        qWarning().noquote() << "Unable to empty the statistics event log" << m_logFilePath << ":" << emptied.error.reason;
}

// Call this on the object's own thread, as startTimer requires. A send job holds the same lock for
// its whole run, so a call made meanwhile waits for the job and the flag cannot change in the
// middle of it.
void HalvornAnalytics::enable(bool allow)
{
    QMutexLocker locker(&m_sendLock);
    if (m_enabled) {
        // Cleared before the log is reset: addRawEvent checks the flag again under the buffer
        // lock, so a record arriving after the reset is refused. In the opposite order it could
        // slip into the emptied buffer.
        m_enabled = allow;
        if (!allow)
            resetLogFile();
    } else if (allow) {
        m_sendTimerId = startTimer(SEND_INTERVAL_MS, Qt::CoarseTimer);
        m_enabled = true;
    } else {
        resetLogFile();
    }
}

void HalvornAnalytics::timerEvent(QTimerEvent* event)
{
    // Timers started on this object by other code go to the base class. The write timer is a
    // QTimer with its own timeout signal and does not arrive here.
    if (event->timerId() != m_sendTimerId)
        return QObject::timerEvent(event);
    QMutexLocker locker(&m_sendLock);
    // A tick after recording was switched off runs one more job and ends the
    // hourly timer, so that switching on again starts a single new one.
    if (!m_enabled) {
        killTimer(m_sendTimerId);
        m_sendTimerId = 0;
    }
    // The job takes this lock itself, so it is released before the job is handed over.
    locker.unlock();
    hourlySending();
}
