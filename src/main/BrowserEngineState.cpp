/*
 * Keeps one process-wide flag, atomic so that any thread may read it.
 */
#include "BrowserEngineState.h"

#include <atomic>

namespace BrowserEngineState {

namespace {
    std::atomic<bool> started { false };
} // namespace

void markStarted() { started = true; }

bool isStarted() { return started; }

} // namespace BrowserEngineState
