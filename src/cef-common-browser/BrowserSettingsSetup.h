#pragma once

#include "include/internal/cef_types.h"

// The two fixed presets of per-browser settings: the page browser's and the
// developer tools'. Each writes its fields and leaves every other one as the
// caller's object holds it.
class BrowserSettingsSetup {
public:
    static void setupAmbrel(CefBrowserSettings& settings);
    static void setupDevTools(CefBrowserSettings& settings);
};
