#pragma once

#include "include/cef_frame.h"

namespace cefimpl {

class BrowserImpl;

// A frame of a page browser; invalid once its browser has closed. The engine
// names no frames, so a browser has its main frame and one object standing
// for any subframe in navigation callbacks.
class FrameImpl : public CefFrame {
public:
    FrameImpl(BrowserImpl* browser, bool main);
    void detach() { m_browser = nullptr; }

    bool IsValid() override { return m_browser != nullptr; }
    bool IsMain() override { return m_main; }
    bool IsFocused() override { return true; }
    CefString GetName() override { return CefString(); }
    int64 GetIdentifier() override { return m_identifier; }
    CefString GetURL() override;
    CefRefPtr<CefBrowser> GetBrowser() override;
    void LoadURL(const CefString& url) override;
    void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override;
    void SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) override;

private:
    BrowserImpl* m_browser;
    bool m_main;
    int64 m_identifier;
    IMPLEMENT_REFCOUNTING(FrameImpl);
};

} // namespace cefimpl
