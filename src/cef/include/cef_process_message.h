#pragma once

#include "include/cef_values.h"

// A named message with an argument list, sent between the browser side and
// the renderer side of one page. The layer delivers a copy, later, on the
// main thread, so a sender may keep changing its own message.
class CefProcessMessage : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefProcessMessage> Create(const CefString& name);

    bool IsValid() const { return true; }
    bool IsReadOnly() const { return false; }
    CefRefPtr<CefProcessMessage> Copy() const;
    CefString GetName() const { return m_name; }
    CefRefPtr<CefListValue> GetArgumentList() const { return m_arguments; }

private:
    explicit CefProcessMessage(const CefString& name);
    CefString m_name;
    CefRefPtr<CefListValue> m_arguments;
    IMPLEMENT_REFCOUNTING(CefProcessMessage);
};
