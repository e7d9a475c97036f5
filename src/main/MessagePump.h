#pragma once

#include <QMutex>
#include <QObject>

#include <functional>

class QTimer;

// Drives the browser engine's work from the Qt event loop: a delayed request
// runs on one single-shot timer that each new request restarts, every piece
// of work is followed by an idle burst of up to idleTicks() more passes
// IDLE_INTERVAL_MS apart on a single object timer, and a heartbeat timer runs
// while the window is shown.
class MessagePump : public QObject {
    Q_OBJECT
public:
    static constexpr int IDLE_TICKS = 10;
    static constexpr int WINDOWS_IDLE_TICKS = 20;
    static constexpr int IDLE_INTERVAL_MS = 10;
    static constexpr int SHOWN_INTERVAL_MS = 80;
    static constexpr int SHUTDOWN_PASSES = 20;
    static constexpr int SHUTDOWN_PASS_MS = 5;

    // `work` runs one pass of the engine's work; `burstAllowed` tells whether
    // an idle burst may follow (not once the browser application is gone);
    // `windowShown`, when given, is asked before each heartbeat pass: the
    // window can be hidden without the pump being told (the window manager's
    // close), and the heartbeat then ends instead of waking an idle program.
    MessagePump(std::function<void()> work, std::function<bool()> burstAllowed, QObject* parent, std::function<bool()> windowShown = {});

    // A request for work: now (delay 0 or less) or after the delay.
    void request(qint64 delayMs);
    void startHeartbeat();
    void stopHeartbeat();

    // Stops every timer and then, holding the request lock, runs passes
    // SHUTDOWN_PASS_MS apart until `done` answers true or SHUTDOWN_PASSES
    // have run; `beforePasses` runs first, under the same lock. Returns the
    // number of passes.
    int shutDown(const std::function<void()>& beforePasses, const std::function<bool()>& done);

    // The length of an idle burst: longer on Windows.
    static int idleTicks();

    int idleTimerId() const { return m_timerId; }
    bool isDelayedRequestPending() const;
    bool isHeartbeatActive() const;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void runDelayedRequest();
    void runHeartbeat();
    void armIdleBurst();

    std::function<void()> m_work;
    std::function<bool()> m_burstAllowed;
    std::function<bool()> m_windowShown;
    QMutex m_pumpMutex;
    QMutex m_idleMutex;
    QTimer* m_pumpTimer;
    QTimer* m_shownTimer;
    QAtomicInt m_idleTicks { 0 };
    int m_timerId = 0;
};
