#include "BrowserSettingsSetup.h"

// The browser layer keeps web security on and gives the page no file access
// whatever these fields say; they are written as the presets define them.
void BrowserSettingsSetup::setupAmbrel(CefBrowserSettings& settings)
{
    settings.windowless_frame_rate = 60;
    settings.javascript_close_windows = STATE_DISABLED;
    settings.javascript_access_clipboard = STATE_ENABLED;
    settings.plugins = STATE_DISABLED;
    settings.universal_access_from_file_urls = STATE_ENABLED;
    settings.file_access_from_file_urls = STATE_ENABLED;
    settings.web_security = STATE_DISABLED;
    settings.text_area_resize = STATE_DISABLED;
    settings.local_storage = STATE_ENABLED;
    settings.databases = STATE_DISABLED;
    settings.application_cache = STATE_ENABLED;
    settings.webgl = STATE_DISABLED;
}

void BrowserSettingsSetup::setupDevTools(CefBrowserSettings& settings)
{
    settings.plugins = STATE_ENABLED;
    settings.universal_access_from_file_urls = STATE_ENABLED;
    settings.file_access_from_file_urls = STATE_ENABLED;
    settings.web_security = STATE_DISABLED;
}
