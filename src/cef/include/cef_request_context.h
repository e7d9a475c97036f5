#pragma once

#include "include/cef_base.h"

class CefWebPluginInfo : public virtual CefBaseRefCounted { };

// Never asked: plug-ins are off in this engine.
class CefRequestContextHandler : public virtual CefBaseRefCounted {
public:
    virtual bool OnBeforePluginLoad(const CefString& mime_type, const CefString& plugin_url, bool is_main_frame,
        const CefString& top_origin_url, CefRefPtr<CefWebPluginInfo> plugin_info, cef_plugin_policy_t* plugin_policy)
    {
        (void)mime_type, (void)plugin_url, (void)is_main_frame, (void)top_origin_url, (void)plugin_info;
        (void)plugin_policy;
        return false;
    }
};

// Storage and network state of browsers. Every context shares the storage of
// the global one (the settings' user_data_path and cache_path).
class CefRequestContext : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefRequestContext> GetGlobalContext();
    static CefRefPtr<CefRequestContext> CreateContext(CefRefPtr<CefRequestContext> other, CefRefPtr<CefRequestContextHandler> handler);

    bool IsGlobal() const { return m_global; }
    CefRefPtr<CefRequestContextHandler> GetHandler() const { return m_handler; }

private:
    CefRequestContext(bool global, CefRefPtr<CefRequestContextHandler> handler);
    bool m_global;
    CefRefPtr<CefRequestContextHandler> m_handler;
    IMPLEMENT_REFCOUNTING(CefRequestContext);
};
