#pragma once

// Whether the browser engine started in this process, so that it must be
// shut down after the event loop.
namespace BrowserEngineState {
void markStarted();
bool isStarted();
} // namespace BrowserEngineState
