#pragma once

#include "include/cef_browser.h"
#include "include/cef_resource_handler.h"

// Registers the custom schemes of a process; called by CefExecuteProcess.
class CefSchemeRegistrar {
public:
    virtual ~CefSchemeRegistrar() = default;
    // options: cef_scheme_options_t bits. Answers false for a name already
    // registered or one the engine keeps for itself and cannot be mapped.
    virtual bool AddCustomScheme(const CefString& scheme_name, int options) = 0;
};

class CefSchemeHandlerFactory : public virtual CefBaseRefCounted {
public:
    // browser and frame are those of the page that asked, or null.
    virtual CefRefPtr<CefResourceHandler> Create(
        CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& scheme_name, CefRefPtr<CefRequest> request)
        = 0;
};

// domain_name empty: every host of the scheme. Only schemes registered
// through CefSchemeRegistrar can have a factory.
bool CefRegisterSchemeHandlerFactory(
    const CefString& scheme_name, const CefString& domain_name, CefRefPtr<CefSchemeHandlerFactory> factory);
bool CefClearSchemeHandlerFactories();
