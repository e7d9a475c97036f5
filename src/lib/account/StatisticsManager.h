#pragma once

#include "foundation/SelfSettings.h"
#include "packages/PatchResultRecorder.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

class HalvornAnalytics;
class ProgressManager;
class SettingsManager;

// The one recorder of usage statistics. Callers name what happened through a
// typed recorder and never build records themselves; recording never fails
// towards the caller. Recording follows the setting that allows anonymous
// statistics.
//
// Every tool event goes through recordToolEvent and every state through
// recordState, so that a test double of the manager sees all of them.
class StatisticsManager : public QObject, public PatchResultRecorder {
    Q_OBJECT
public:
    static const QString PATCH_SUCCEEDED_EVENT;
    static const QString PATCH_FAILED_EVENT;
    // The event id of the program's own update.
    static const QString SELF_EVENT_ID;

    // A manager without a recorder: records nothing, for components under
    // test that do not care about statistics.
    explicit StatisticsManager(QObject* parent = nullptr);
    StatisticsManager(const QString& deviceId, SettingsManager* settingsManager, ProgressManager* progressManager, QObject* parent);

    // Writes the buffered events to the event log file at once; with `send`
    // also sends them now.
    virtual void forcedDumpHVAnalytics(bool send) const;
    // One event of any group, reported by the page.
    virtual void event(const QString& group, const QString& eventId, const QJsonObject& data);
    // The statistics event log file.
    virtual QString getEventLogPath() const;
    void startSession() const;
    void endSession() const;
    // Records the states of the settings that changed.
    void onSettingsChange(const SelfSettings& newSettings, const SelfSettings& oldSettings);

    void event_InstallTool(const QString& applicationType, const QString& build);
    void event_InstallToolCancelled(const QString& applicationType, const QString& build);
    void event_UninstallTool(const QString& applicationType, const QString& build);
    // The flag and the number are not recorded.
    void event_UpdateTool(const QString& applicationType, const QString& from, const QString& to, bool automatic, int patches);
    void event_UpdateToolCancelled(const QString& applicationType, const QString& from, const QString& to);
    void event_UpdateLocalTool(const QString& applicationType, const QString& build);
    void event_UpdateLocalToolCancelled(const QString& applicationType);
    void event_RollbackTool(const QString& applicationType, const QString& from, const QString& to);
    void event_DowngradeTool(const QString& applicationType, const QString& from, const QString& to);
    void event_DowngradeToolCancelled(const QString& applicationType, const QString& from, const QString& to);
    // The program's own update from the running build to newVersion.
    void event_UpdateSelf(const QString& newVersion);
    void event_UpdateSelfCancelled(const QString& newVersion);
    // The outcome of installing a build through a patch chain.
    void event_PatchResult(const QString& applicationType, bool success) override;
    // A project opened (open) or checked out through a protocol URL.
    void event_ExtensionUsage(const QString& applicationType, const QString& protocol, bool successful, bool open);
    // Whether at least one installed tool has custom settings directories.
    void state_CustomSettingAtLeastOneTool(bool enabled);
    // A manual check for updates records nothing.
    void event_ManualCheckForUpdates() const;

protected:
    // Records one event of the group with group version "1" and bucket "-1".
    virtual void recordToolEvent(const QString& groupId, const QString& eventId, const QJsonObject& data);
    // Records the state "enabled" or "disabled" of the group.
    virtual void recordState(const QString& groupId, bool enabled);

private:
    void onSettingsChanged(const SelfSettings& oldSettings, const SelfSettings& newSettings);

    SettingsManager* const m_settingsManager = nullptr;
    HalvornAnalytics* const m_analytics = nullptr;
};
