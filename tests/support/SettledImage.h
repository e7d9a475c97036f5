#pragma once

#include <QImage>

#include <functional>

// Grabs with grab() until an image has stood unchanged for stillMs and meets
// the condition, or the time-out passes, asking at most once per interval
// (the event loop runs meanwhile); returns the last image grabbed. A screen
// that paints in steps (frames, pictures, fonts) is taken once it is done.
// Not a timing check: the time-out only keeps a broken test from hanging.
QImage waitForSettledImage(const std::function<QImage()>& grab, int stillMs, const std::function<bool(const QImage&)>& condition,
    int timeoutMs, int intervalMs = 0);
