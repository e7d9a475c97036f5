#pragma once

#include "include/cef_load_handler.h"

// The page browser's load handler: load errors are neither logged nor shown
// (resource-level lines come from the request handler).
class HandlerLoad : public CefLoadHandler {
public:
    HandlerLoad() = default;

    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode, const CefString& errorText,
        const CefString& failedUrl) override;

private:
    IMPLEMENT_REFCOUNTING(HandlerLoad);
};
