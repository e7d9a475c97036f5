#pragma once

#include "include/cef_app.h"

#include "HandlerBrowserProcess.h"

class SelfApi;

// The main program's browser application: the global settings, the fixed
// browser switches, the page scheme's registration, a resource-bundle
// handler that only logs, and the browser-process handler over the page's
// host and window.
class AppBrowser : public CefApp {
public:
    // The scheme of the page, as the renderer application registers it too.
    static constexpr const char* PageScheme = "qrc";
    static constexpr int PageSchemeOptions = CEF_SCHEME_OPTION_STANDARD | CEF_SCHEME_OPTION_SECURE | CEF_SCHEME_OPTION_FETCH_ENABLED;

    AppBrowser(PageHost* host, SelfApi* api, CefRefPtr<HandlerGUI> pageWindow);
    ~AppBrowser() override;

    CefSettings SetupApplication();
    CefRefPtr<HandlerBrowserProcess> GetAmbrelBrowserProcessHandler() const;

    void OnBeforeCommandLineProcessing(const CefString& process_type, CefRefPtr<CefCommandLine> command_line) override;
    void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) override;
    CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() override;
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override;

private:
    CefRefPtr<HandlerBrowserProcess> m_processHandler;
    IMPLEMENT_REFCOUNTING(AppBrowser);
};
