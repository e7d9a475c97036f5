#pragma once

#include "include/cef_command_line.h"
#include "include/cef_values.h"

class CefPrintHandler : public virtual CefBaseRefCounted { };

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
public:
    // Posted by CefInitialize: runs on the first pump (external pump) or in
    // the next turn of the event loop.
    virtual void OnContextInitialized() { }
    // Never called: the engine starts its subprocesses without asking.
    virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) { (void)command_line; }
    virtual void OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extra_info) { (void)extra_info; }
    virtual CefRefPtr<CefPrintHandler> GetPrintHandler() { return nullptr; }
    // With the external pump: the layer has posted work due in delay_ms
    // (0: now). May be called from any thread.
    virtual void OnScheduleMessagePumpWork(int64 delay_ms) { (void)delay_ms; }
};
