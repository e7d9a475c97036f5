#pragma once

#include "include/cef_scheme.h"

// The factory of the page scheme: one ResourceHandler per request, whatever
// its address (the handler declines what it cannot serve).
class ResourceSchema : public CefSchemeHandlerFactory {
public:
    ResourceSchema() = default;

    CefRefPtr<CefResourceHandler> Create(
        CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& scheme_name, CefRefPtr<CefRequest> request) override;

private:
    IMPLEMENT_REFCOUNTING(ResourceSchema);
};
