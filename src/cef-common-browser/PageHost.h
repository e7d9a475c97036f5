#pragma once

#include <QtGlobal>

#include <string>

// What the browser handlers need from the shell that hosts the page: the
// address to open and a way to have the engine's work run later on the UI
// thread. The main window implements it; the handlers know nothing else of it.
class PageHost {
public:
    virtual ~PageHost() = default;

    // The page's start address.
    virtual std::string url() const = 0;
    // The engine asks for its work to run in delayMs; called on any thread.
    virtual void schedulePumpWork(qint64 delayMs) = 0;
};
