#pragma once

#include "include/cef_app.h"

#include "HandlerRendererProcess.h"

// The renderer-side application: registers the page scheme and hands out the
// renderer-process handler that serves the page.
class AppRender : public CefApp {
public:
    // The command line is accepted and not read.
    explicit AppRender(CefRefPtr<CefCommandLine> commandLine);
    ~AppRender() override;

    void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) override;
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override;

private:
    CefRefPtr<HandlerRendererProcess> m_handler;
    IMPLEMENT_REFCOUNTING(AppRender);
};
