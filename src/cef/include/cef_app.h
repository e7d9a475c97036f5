#pragma once

#include "include/cef_browser_process_handler.h"
#include "include/cef_command_line.h"
#include "include/cef_render_process_handler.h"
#include "include/cef_resource_bundle_handler.h"
#include "include/cef_scheme.h"

// The application object of a process.
class CefApp : public virtual CefBaseRefCounted {
public:
    // Called by CefInitialize with an empty process type; the switches it
    // appends are handed to the engine.
    virtual void OnBeforeCommandLineProcessing(const CefString& process_type, CefRefPtr<CefCommandLine> command_line)
    {
        (void)process_type, (void)command_line;
    }
    virtual void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) { (void)registrar; }
    virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() { return nullptr; }
    virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

// First call of main, before the Qt application object exists.
// In an engine subprocess (a "--type=" switch on the command line) it runs
// that subprocess and returns its exit code; application is not used there,
// because no program code runs inside the engine's subprocesses.
// Otherwise it returns -1 at once, after it has asked application (when
// given) to register its custom schemes and has kept it as the renderer-side
// application of this process: its render-process handler serves every page
// (see CefRenderProcessHandler). windows_sandbox_info must be null.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info);

// Starts the browser side once the Qt application object exists. Takes the
// browser-process handler, command-line switches and resource settings from
// application and settings.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application, void* windows_sandbox_info);

// Closes what is left open and drops every handler the layer holds. Call it
// after the event loop has ended.
void CefShutdown();

// Runs the layer's posted tasks that are due. The engine itself runs inside
// Qt's event loop.
void CefDoMessageLoopWork();

// Runs the Qt event loop until CefQuitMessageLoop.
void CefRunMessageLoop();
void CefQuitMessageLoop();
