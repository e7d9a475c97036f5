/*
 * Turns named occurrences, such as a tool install or a failed patch, into records for one
 * HalvornAnalytics object. The recording calls choose a group id, an event id (usually the
 * application type) and a small JSON payload, then pass through recordToolEvent or recordState,
 * which add what the records have in common. A manager built without analytics has a null
 * m_analytics, and the methods that use it check for that first. The settingsChanged signal
 * reaches onSettingsChanged, which switches the recording on or off. The similarly named
 * onSettingsChange is a separate entry that records the settings themselves.
 */
#include "account/StatisticsManager.h"

#include "account/HalvornAnalytics.h"
#include "foundation/Build.h"
#include "foundation/SettingsManager.h"

#include <QDir>
#include <QStandardPaths>

const QString StatisticsManager::PATCH_SUCCEEDED_EVENT = QStringLiteral("ambrel.tool.patch.succeeded");
const QString StatisticsManager::PATCH_FAILED_EVENT = QStringLiteral("ambrel.tool.patch.failed");
const QString StatisticsManager::SELF_EVENT_ID = QStringLiteral("ambrel");

namespace {

const QString GROUP_VERSION = QStringLiteral("1");
const QString NO_BUCKET = QStringLiteral("-1");

// Gives "statistics/events.log" below the per-user application data folder. It only composes the
// path and creates neither the folder nor the file.
QString eventLogPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QDir::separator() + QStringLiteral("statistics")
        + QDir::separator() + QStringLiteral("events.log");
}

// Payload for a move between two builds. Updates, rollbacks and downgrades share these keys, so a
// renamed key changes the records of all of them.
QJsonObject fromTo(const QString& from, const QString& to) { return { { QStringLiteral("from"), from }, { QStringLiteral("to"), to } }; }

QJsonObject buildData(const QString& build) { return { { QStringLiteral("build"), build } }; }

} // namespace

// Leaves both pointers at their null defaults from the class and makes no connection, so the
// recording methods end at their null checks.
StatisticsManager::StatisticsManager(QObject* parent)
    : QObject(parent)
{
}

StatisticsManager::StatisticsManager(
    const QString& deviceId, SettingsManager* settingsManager, ProgressManager* progressManager, QObject* parent)
    : QObject(parent)
    , m_settingsManager(settingsManager)
    , m_analytics(new HalvornAnalytics(deviceId, eventLogPath(), progressManager, settingsManager, this))
{
    // The connection has Qt's default type: a change announced on another thread is queued to this
    // object's thread and can arrive after a later change was made. The settings manager is not
    // owned and has to stay alive, because onSettingsChanged reads from it again.
    connect(settingsManager, &SettingsManager::settingsChanged, this, &StatisticsManager::onSettingsChanged);
}

void StatisticsManager::onSettingsChanged(const SelfSettings& oldSettings, const SelfSettings& newSettings)
{
    // The two arguments only tell whether this one setting moved; the value applied is read
    // afresh. If "off" is announced late and the user has meanwhile switched back to "on", the
    // pair says off, but enable receives true.
    if (oldSettings.getAllowAnonymousStatistics() == newSettings.getAllowAnonymousStatistics())
        return;
    if (!m_analytics)
        return;
    // The settings may have moved on since this change was announced.
    m_analytics->enable(m_settingsManager->getSettings().getAllowAnonymousStatistics());
}

void StatisticsManager::forcedDumpHVAnalytics(bool send) const
{
    if (!m_analytics)
        return;
    // Writing happens in both cases and comes before any sending; the flag only adds the second
    // step.
    m_analytics->writeEventLog();
    if (send)
        m_analytics->forcedSending();
}

void StatisticsManager::event(const QString& group, const QString& eventId, const QJsonObject& data)
{
    // Events named by the page take the same route as the typed ones, so they carry the same group
    // version and bucket.
    recordToolEvent(group, eventId, data);
}

// Without analytics the caller still gets the path that the other constructor would have handed to
// it, not an empty string.
QString StatisticsManager::getEventLogPath() const { return m_analytics ? m_analytics->getLogFilePath() : eventLogPath(); }

void StatisticsManager::startSession() const { }

void StatisticsManager::endSession() const { }

// Takes the new settings first and the old ones second, the reverse of onSettingsChanged. Both
// have the same type, so swapped arguments would compile unnoticed.
void StatisticsManager::onSettingsChange(const SelfSettings& newSettings, const SelfSettings& oldSettings)
{
    if (m_analytics)
        m_analytics->addSettingsStates(newSettings, oldSettings, false);
}

void StatisticsManager::event_InstallTool(const QString& applicationType, const QString& build)
{
    recordToolEvent(QStringLiteral("ambrel.tool.install"), applicationType, buildData(build));
}

void StatisticsManager::event_InstallToolCancelled(const QString& applicationType, const QString& build)
{
    recordToolEvent(QStringLiteral("ambrel.tool.install.cancelled"), applicationType, buildData(build));
}

void StatisticsManager::event_UninstallTool(const QString& applicationType, const QString& build)
{
    recordToolEvent(QStringLiteral("ambrel.tool.uninstall"), applicationType, buildData(build));
}

void StatisticsManager::event_UpdateTool(const QString& applicationType, const QString& from, const QString& to, bool, int)
{
    recordToolEvent(QStringLiteral("ambrel.tool.update"), applicationType, fromTo(from, to));
}

void StatisticsManager::event_UpdateToolCancelled(const QString& applicationType, const QString& from, const QString& to)
{
    recordToolEvent(QStringLiteral("ambrel.tool.update.cancelled"), applicationType, fromTo(from, to));
}

void StatisticsManager::event_UpdateLocalTool(const QString& applicationType, const QString& build)
{
    // The build is stored under "old" here, not under "build" as for an install or uninstall, so
    // buildData does not fit.
    recordToolEvent(QStringLiteral("ambrel.tool.reinstall"), applicationType, { { QStringLiteral("old"), build } });
}

void StatisticsManager::event_UpdateLocalToolCancelled(const QString& applicationType)
{
    recordToolEvent(QStringLiteral("ambrel.tool.reinstall.cancelled"), applicationType, {});
}

void StatisticsManager::event_RollbackTool(const QString& applicationType, const QString& from, const QString& to)
{
    recordToolEvent(QStringLiteral("ambrel.tool.rollback"), applicationType, fromTo(from, to));
}

void StatisticsManager::event_DowngradeTool(const QString& applicationType, const QString& from, const QString& to)
{
    recordToolEvent(QStringLiteral("ambrel.tool.downgrade"), applicationType, fromTo(from, to));
}

void StatisticsManager::event_DowngradeToolCancelled(const QString& applicationType, const QString& from, const QString& to)
{
    recordToolEvent(QStringLiteral("ambrel.tool.downgrade.cancelled"), applicationType, fromTo(from, to));
}

void StatisticsManager::event_UpdateSelf(const QString& newVersion)
{
    // Shares its group with the tool updates; SELF_EVENT_ID in place of an application type tells
    // the two apart. The "from" side is the build that is running, so this has to be called by the
    // old program, before the new one takes over.
    recordToolEvent(QStringLiteral("ambrel.tool.update"), SELF_EVENT_ID, fromTo(Build::Version, newVersion));
}

void StatisticsManager::event_UpdateSelfCancelled(const QString& newVersion)
{
    recordToolEvent(QStringLiteral("ambrel.tool.update.cancelled"), SELF_EVENT_ID, fromTo(Build::Version, newVersion));
}

void StatisticsManager::event_PatchResult(const QString& applicationType, bool success)
{
    // The outcome is carried by the group id alone, which is why the payload is empty.
    recordToolEvent(success ? PATCH_SUCCEEDED_EVENT : PATCH_FAILED_EVENT, applicationType, {});
}

void StatisticsManager::event_ExtensionUsage(const QString& applicationType, const QString& protocol, bool successful, bool open)
{
    // The group tells an opened project from a checked-out one. The outcome is written as the text
    // "true" or "false", not as a JSON boolean.
    recordToolEvent(open ? QStringLiteral("ambrel.extension.open") : QStringLiteral("ambrel.extension.checkout"), applicationType,
        { { QStringLiteral("protocol"), protocol },
            { QStringLiteral("successful"), successful ? QStringLiteral("true") : QStringLiteral("false") } });
}

void StatisticsManager::state_CustomSettingAtLeastOneTool(bool enabled)
{
    recordState(QStringLiteral("ambrel.settings.tools.custom-settings-directories"), enabled);
}

void StatisticsManager::event_ManualCheckForUpdates() const { }

void StatisticsManager::recordToolEvent(const QString& groupId, const QString& eventId, const QJsonObject& data)
{
    // This check lets the typed recorders call without asking whether there is an analytics
    // object; without one the event is dropped silently.
    if (m_analytics)
        m_analytics->addEvent(groupId, eventId, data, GROUP_VERSION, NO_BUCKET);
}

void StatisticsManager::recordState(const QString& groupId, bool enabled)
{
    // States carry no event id or payload, just the group and its on or off value.
    if (m_analytics)
        m_analytics->addState_enabled(groupId, enabled);
}
