/*
 * Hands out request contexts: one global context, made at the first call and shared by all
 * callers, and separate ones that each carry the given handler.
 */
#include "include/cef_request_context.h"

CefRequestContext::CefRequestContext(bool global, CefRefPtr<CefRequestContextHandler> handler)
    : m_global(global)
    , m_handler(handler)
{
}

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext()
{
    static CefRefPtr<CefRequestContext> global = new CefRequestContext(true, nullptr);
    return global;
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(
    CefRefPtr<CefRequestContext> other, CefRefPtr<CefRequestContextHandler> handler)
{
    (void)other;
    return new CefRequestContext(false, handler);
}
