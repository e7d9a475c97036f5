#pragma once

#include <QString>

#include <functional>

// What a test program that runs the browser engine does around its tests.
struct EngineTestSteps {
    // Before the application object: the renderer's process entry (an
    // engine helper process ends there) and anything else that must come first.
    std::function<void(int& argc, char** argv)> beforeApplication;
    // Starts the one engine of all tests, its profile under the private home.
    std::function<bool(const QString& home)> start;
    std::function<void()> stop;
    // Printed when the start fails.
    const char* startFailure = "The browser engine did not start";
};

// The entry of such a program: a private HOME and XDG folders with a runtime
// folder of the user's own (the engine wants one), the steps, and the tests
// between start and stop.
int runEngineTests(int argc, char** argv, const EngineTestSteps& steps);
