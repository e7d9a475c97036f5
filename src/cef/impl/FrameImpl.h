#pragma once

#include "include/cef_frame.h"

namespace cefimpl {

class BrowserImpl;

// The main frame of a page browser; invalid once its browser has closed.
class FrameImpl : public CefFrame {
public:
    explicit FrameImpl(BrowserImpl* browser);
    void detach() { m_browser = nullptr; }

    bool IsValid() override { return m_browser != nullptr; }
    bool IsMain() override { return true; }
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
    int64 m_identifier;
    IMPLEMENT_REFCOUNTING(FrameImpl);
};

} // namespace cefimpl
