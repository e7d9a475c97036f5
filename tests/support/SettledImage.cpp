/*
 * Polls a grab function through waitUntilPaced and restarts a stillness clock whenever the picture
 * differs from the one before.
 */
#include "SettledImage.h"

#include "TestSupport.h"

#include <QElapsedTimer>

QImage waitForSettledImage(
    const std::function<QImage()>& grab, int stillMs, const std::function<bool(const QImage&)>& condition, int timeoutMs, int intervalMs)
{
    QImage last;
    QElapsedTimer unchanged;
    unchanged.start();
    waitUntilPaced(
        [&] {
            const QImage now = grab();
            if (now != last) {
                last = now;
                unchanged.restart();
            }
            // The condition comes last, so it is asked only about an image that is not null and
            // has stood still.
            return !last.isNull() && unchanged.elapsed() > stillMs && condition(last);
        },
        timeoutMs, intervalMs);
    // After a time-out this may be null or still changing, so callers check it themselves.
    return last;
}
