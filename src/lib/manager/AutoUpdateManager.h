#pragma once

#include "model/ModelUpdateReason.h"

#include <QMutex>
#include <QObject>

#include <functional>

class ActionProgress;
class ApplicationManager;
class ApplicationManagerModel;
class ApplicationManagerModelController;
class ApplicationManagerModelSignals;
class ApplicationPendingActions;
class LocalApplications;
class ProgressManager;
class SettingsManager;
class UpdateManager;

// Updates the program itself and the tools whose channel updates
// automatically, without the user asking: at once after a rebuild caused by
// showing the window or by the user's refresh, otherwise after one random
// delay. A self-update on offer goes before the tools.
class AutoUpdateManager : public QObject {
public:
    // True when the network connection may be used for automatic updates.
    using ConnectionTest = std::function<bool()>;
    // A uniformly distributed 32-bit number.
    using RandomSource = std::function<quint32()>;

    // What updating the tools takes: the manager that updates one, the
    // installed channels, and the progress and pending actions a run is shown
    // by and waits for.
    struct Tools {
        ApplicationManager* applications = nullptr;
        LocalApplications* localApplications = nullptr;
        ProgressManager* progress = nullptr;
        ApplicationPendingActions* pendingActions = nullptr;
    };
    // The model a run reads, and the signals that tell why it was rebuilt.
    struct Model {
        ApplicationManagerModelController* controller = nullptr;
        const ApplicationManagerModelSignals* changes = nullptr;
    };
    // When a run may happen.
    struct Schedule {
        ConnectionTest connectionAllowed;
        int minDelayMs = 0;
        int maxDelayMs = 0;
        // Without one the system-seeded global generator is used.
        RandomSource random;
    };

    AutoUpdateManager(
        UpdateManager* updateManager, SettingsManager* settingsManager, const Tools& tools, const Model& model, Schedule schedule);

    // Arms the one timer with a random delay in [minMs, maxMs), unless a
    // timer is already pending. Never waits for a running update.
    void scheduleAutoUpdate(int minMs, int maxMs);
    // One run on the calling worker thread: the self-update when one is on
    // offer, otherwise every tool on automatic update. The model argument is
    // not used; the run takes the current model itself.
    void doAutoUpdate(ApplicationManagerModel& model, ActionProgress* progress);

    // The delay that scheduleAutoUpdate draws from a random number.
    static int delayFor(int minMs, int maxMs, quint32 random);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void onModelUpdated(ModelUpdateReason reason);
    bool selfUpdateWanted() const;
    void updateTools(ActionProgress* progress);

    // Guards only the timer id, so that scheduling never waits for a run.
    QMutex m_timerLock;
    int m_timerId = -1;
    // Held for the whole of a timer-driven run: such runs never overlap.
    QMutex m_runLock;
    ApplicationManager* const m_applicationManager;
    ProgressManager* const m_progressManager;
    ApplicationPendingActions* const m_pendingActions;
    ApplicationManagerModelController* const m_modelController;
    LocalApplications* const m_localApplications;
    UpdateManager* const m_updateManager;
    SettingsManager* const m_settingsManager;
    const ConnectionTest m_connectionTest;
    const int m_minDelayMs;
    const int m_maxDelayMs;
    const RandomSource m_random;
};
