#pragma once

#include "include/cef_base.h"

class CefTask : public virtual CefBaseRefCounted {
public:
    virtual void Execute() = 0;
};

// Every thread id is the main thread. With the external pump, tasks run in
// CefDoMessageLoopWork once due, and each post asks the browser-process
// handler for pump work; otherwise they run from Qt timers.
bool CefCurrentlyOn(CefThreadId threadId);
bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task);
bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, int64 delay_ms);
