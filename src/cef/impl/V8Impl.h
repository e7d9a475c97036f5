/*
 * Implements CEF's V8 interfaces as plain data holders, with no script engine behind them. A
 * context ties a document id to its browser and frame, and an exception carries the message,
 * source and line it was given. The stack trace is always empty.
 */
#pragma once

#include "include/cef_v8.h"

#include <QString>

namespace cefimpl {

// One document of a page, named by the id its injected script chose.
class V8ContextImpl : public CefV8Context {
public:
    V8ContextImpl(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const QString& id)
        : m_browser(browser)
        , m_frame(frame)
        , m_id(id)
    {
    }
    QString id() const { return m_id; }
    // There is no way back: an invalidated context stays so, though its browser and frame can
    // still be read.
    void invalidate() { m_valid = false; }

    bool IsValid() override { return m_valid; }
    CefRefPtr<CefBrowser> GetBrowser() override { return m_browser; }
    CefRefPtr<CefFrame> GetFrame() override { return m_frame; }
    bool IsSame(CefRefPtr<CefV8Context> that) override;

private:
    CefRefPtr<CefBrowser> m_browser;
    CefRefPtr<CefFrame> m_frame;
    QString m_id;
    bool m_valid = true;
    IMPLEMENT_REFCOUNTING(V8ContextImpl);
};

// Only the message, source and line are known; the source line is reported as empty and the
// positions and columns as 0.
class V8ExceptionImpl : public CefV8Exception {
public:
    V8ExceptionImpl(const QString& message, const QString& source, int line)
        : m_message(message)
        , m_source(source)
        , m_line(line)
    {
    }
    CefString GetMessage() override { return CefString(m_message.toStdString()); }
    CefString GetSourceLine() override { return CefString(); }
    CefString GetScriptResourceName() override { return CefString(m_source.toStdString()); }
    int GetLineNumber() override { return m_line; }
    int GetStartPosition() override { return 0; }
    int GetEndPosition() override { return 0; }
    int GetStartColumn() override { return 0; }
    int GetEndColumn() override { return 0; }

private:
    QString m_message;
    QString m_source;
    int m_line;
    IMPLEMENT_REFCOUNTING(V8ExceptionImpl);
};

// Valid but without frames, so a caller that loops up to GetFrameCount never meets the null from
// GetFrame.
class V8EmptyStackTrace : public CefV8StackTrace {
public:
    bool IsValid() override { return true; }
    int GetFrameCount() override { return 0; }
    CefRefPtr<CefV8StackFrame> GetFrame(int index) override
    {
        (void)index;
        return nullptr;
    }

private:
    IMPLEMENT_REFCOUNTING(V8EmptyStackTrace);
};

} // namespace cefimpl
