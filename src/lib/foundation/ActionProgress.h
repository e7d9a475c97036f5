#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

// The handle through which one long action reports its steps, name and error,
// and learns that a stop was asked. Made only by the ProgressManager; the state
// lives in the manager's list and outlives the handle.
class ActionProgress : public QObject {
    Q_OBJECT
public:
    enum ProgressType {
        NORMAL = 0,
        INDETERMINATE = 1,
        INFERIOR = 2,
        HIDDEN = 3,
    };
    Q_ENUM(ProgressType)

    // One running action. Numbers and flags are atomic; the texts are written
    // and read under the manager's mutex (`guard`), so a worker updating its
    // progress never races the manager's computation on the main thread.
    struct State {
        State(QMutex* guard, const QString& id, qint64 startTime, const QString& taskName, ProgressType type, bool cancelable);

        QMutex* guard;
        const QString id;
        const qint64 startTime;
        QString taskName;
        // 64-bit so that downloads beyond 2 GiB count their bytes correctly.
        std::atomic<qint64> current { 0 };
        std::atomic<qint64> total { 1 };
        std::atomic<int> type;
        QString error;
        // A transfer waiting to try again (retryAttempt 0: none): the attempt
        // that comes next, of how many, when it starts (ms since the epoch)
        // and why the last one failed; the numbers are read and written under
        // the guard with the reason, the flag spares advance() the lock.
        std::atomic<bool> retrying { false };
        int retryAttempt = 0;
        int retryAttempts = 0;
        qint64 retryStartsAt = 0;
        QString retryReason;
        std::atomic<bool> cancelable;
        std::atomic<bool> cancelled { false };
        std::atomic<bool> finished { false };

        // A copy of the text, taken under the guard.
        QString getTaskName() const;
    };

    explicit ActionProgress(State& state);
    ~ActionProgress() override;

    QString id() const;
    QString getTaskName() const;
    bool isCancelable() const;
    bool isCancelled() const;
    ProgressType type() const;

    void cancel();
    void reset(ProgressType type, qint64 total);
    void update(const QString& taskName, bool cancelable);
    void totalSteps(qint64 n);
    void advance(qint64 n);
    // Takes back n steps already counted: a transfer that starts over.
    void rewind(qint64 n);
    void error(const QString& text);
    // The transfer failed and waits to try again; the first bytes of a later
    // transfer, a reset or an error end this state. reason is for the user.
    void retryAt(int attempt, int attempts, qint64 startsAt, const QString& reason);

public slots:
    void onProgressCancelEvent(const QString& id);

signals:
    void cancelled();

private:
    // Under the guard.
    void clearRetry();

    State& m_state;
};
