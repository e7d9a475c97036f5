#pragma once

#include "include/cef_client.h"

// The bare client of the developer-tools window: no handlers, no messages.
class DevToolsCefClient : public CefClient {
    IMPLEMENT_REFCOUNTING(DevToolsCefClient);
};
