#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

// The tests' time-outs are set for a machine that runs the suite alone. A run
// beside heavy load (scripts/stress.sh) stretches them all by the factor in
// AMBREL_TEST_TIME_SCALE (at least 1), so that a wait that is only slow does
// not count as a failure.
inline int scaledTimeout(int timeoutMs)
{
    static const double scale = [] {
        bool ok = false;
        const double value = qEnvironmentVariable("AMBREL_TEST_TIME_SCALE").toDouble(&ok);
        return ok && value > 1 ? value : 1.0;
    }();
    return static_cast<int>(timeoutMs * scale);
}

// Runs the event loop of the current thread until the condition holds or the
// time-out passes; returns the condition's final value. Not a timing check:
// the time-out only keeps a broken test from hanging.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const int limit = scaledTimeout(timeoutMs);
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit)
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

// As waitUntil, for a condition that costs a round trip to a server, a file
// read or a process: it is asked at most once per interval (the event loop
// runs meanwhile), so that a test that waits leaves the cores to the
// programs it waits for.
inline bool waitUntilPaced(const std::function<bool()>& condition, int timeoutMs, int intervalMs)
{
    QElapsedTimer sinceAsked;
    bool met = false;
    waitUntil(
        [&] {
            if (sinceAsked.isValid() && sinceAsked.elapsed() < intervalMs)
                return false;
            sinceAsked.start();
            met = condition();
            return met;
        },
        timeoutMs);
    return met;
}
