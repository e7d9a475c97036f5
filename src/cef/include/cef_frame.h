#pragma once

#include "include/cef_process_message.h"

class CefBrowser;

// A frame of a page. The engine exposes only the main frame, so every frame
// object here is a main frame.
class CefFrame : public virtual CefBaseRefCounted {
public:
    virtual bool IsValid() = 0;
    virtual bool IsMain() = 0;
    virtual bool IsFocused() = 0;
    virtual CefString GetName() = 0;
    virtual int64 GetIdentifier() = 0;
    virtual CefString GetURL() = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    virtual void LoadURL(const CefString& url) = 0;
    // Runs the script in the page's main world; script_url and start_line
    // only name the source in error reports.
    virtual void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) = 0;
    // Browser side: PID_RENDERER reaches the renderer-process handler of the
    // page. Renderer side: PID_BROWSER reaches the page client.
    virtual void SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) = 0;
};
