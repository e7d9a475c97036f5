#pragma once

#include "include/cef_resource_bundle_handler.h"

// Logs each lookup of the browser's resource data and declines it, so the
// browser uses its own strings and data.
class LoggingResourceBundleHandler : public CefResourceBundleHandler {
public:
    LoggingResourceBundleHandler() = default;

    bool GetLocalizedString(int string_id, CefString& string) override;
    bool GetDataResource(int resource_id, void*& data, size_t& data_size) override;
    bool GetDataResourceForScale(int resource_id, ScaleFactor scale_factor, void*& data, size_t& data_size) override;

private:
    IMPLEMENT_REFCOUNTING(LoggingResourceBundleHandler);
};
