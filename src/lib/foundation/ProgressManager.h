#pragma once

#include "foundation/ActionProgress.h"

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <list>
#include <optional>

// Makes every action's progress handle and, while any action exists, combines
// them once per interval into the total progress that the page, the tray icon
// and the launcher badge show.
class ProgressManager : public QObject {
    Q_OBJECT
public:
    static const QString KILL_ALL;

    struct ProgressData {
        QString id;
        QString name;
        QString tooltip;
        qint64 current = 0;
        qint64 all = 0;
        qint64 time = 0;
        ActionProgress::ProgressType type = ActionProgress::HIDDEN;
        bool inferiorProgressActive = false;
        bool cancelable = false;
        QString error;
        // An action's transfer waiting to try again (attempt 0: none), with
        // the seconds left until it does.
        int retryAttempt = 0;
        int retryAttempts = 0;
        qint64 retrySeconds = 0;
        QString retryReason;

        bool operator==(const ProgressData& other) const;
        bool operator!=(const ProgressData& other) const { return !(*this == other); }
        QJsonObject toJson() const;
    };

    ProgressManager(QObject* parent, int interval);

    // Callable from any thread; the caller owns the handle and deletes it when
    // its action ends.
    ActionProgress* createProgress(const QString& taskName, ActionProgress::ProgressType type, bool cancelable);
    void cancelProgress(const QString& id);
    qint64 getEstimation(const ActionProgress::State& state) const;
    // The task names of the actions the user sees (all but the hidden
    // background fetches) whose handles are still alive, that is whose work
    // has not ended.
    QStringList runningVisibleActions();

public slots:
    void calculateTotalProgress();
    void onActionProgress();

signals:
    void progressUpdate(const QJsonObject& progress, QPrivateSignal);
    void actionProgressCreated(QPrivateSignal);
    void cancelProgressEvent(const QString& id, QPrivateSignal);

private:
    // The total to send, if it changed; both run under m_mutex.
    std::optional<QJsonObject> computeTotalProgress();
    std::optional<QJsonObject> changedTotal(const ProgressData& total);
    // One action's record of the total, under m_mutex.
    ProgressData itemOf(const ActionProgress::State& state) const;
    // What the total gathers from the actions, one at a time.
    struct Tally;
    void addToTally(Tally& tally, const ActionProgress::State& state) const;
    static ProgressData totalOf(const Tally& tally);
    // The total while no action exists: it hides the progress and carries
    // the last error once.
    ProgressData emptyTotal();

    std::list<ActionProgress::State> m_states;
    QMutex m_mutex;
    QTimer m_timer;
    const int m_interval;
    std::atomic<int> m_counter { 0 };
    QString m_lastError;
    ProgressData m_lastTotal;
    // What each action last sent showed beyond the total.
    QStringList m_lastShown;
};
