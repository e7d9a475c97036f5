/*
 * A named message whose argument list exists from construction on, so it can be filled at once; a
 * copy gets a list of its own, though lists nested inside it stay shared.
 */
#include "include/cef_process_message.h"

CefProcessMessage::CefProcessMessage(const CefString& name)
    : m_name(name)
    , m_arguments(CefListValue::Create())
{
}

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) { return new CefProcessMessage(name); }

CefRefPtr<CefProcessMessage> CefProcessMessage::Copy() const
{
    CefRefPtr<CefProcessMessage> copy = Create(m_name);
    copy->m_arguments = m_arguments->Copy();
    return copy;
}
