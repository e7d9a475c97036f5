#pragma once

#include "include/cef_browser.h"

// Script contexts and exceptions as the renderer-process handler sees them.
// A context stands for one document of the page; the engine gives no handle
// on its script values.
class CefV8Context : public virtual CefBaseRefCounted {
public:
    virtual bool IsValid() = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    virtual CefRefPtr<CefFrame> GetFrame() = 0;
    virtual bool IsSame(CefRefPtr<CefV8Context> that) = 0;
};

class CefV8Exception : public virtual CefBaseRefCounted {
public:
    virtual CefString GetMessage() = 0;
    virtual CefString GetSourceLine() = 0;
    virtual CefString GetScriptResourceName() = 0;
    virtual int GetLineNumber() = 0;
    virtual int GetStartPosition() = 0;
    virtual int GetEndPosition() = 0;
    virtual int GetStartColumn() = 0;
    virtual int GetEndColumn() = 0;
};

class CefV8StackFrame : public virtual CefBaseRefCounted {
public:
    virtual bool IsValid() = 0;
    virtual CefString GetScriptName() = 0;
    virtual CefString GetScriptNameOrSourceURL() = 0;
    virtual CefString GetFunctionName() = 0;
    virtual int GetLineNumber() = 0;
    virtual int GetColumn() = 0;
};

// Uncaught exceptions come with an empty stack: the engine reports only the
// message, the source and the line.
class CefV8StackTrace : public virtual CefBaseRefCounted {
public:
    virtual bool IsValid() = 0;
    virtual int GetFrameCount() = 0;
    virtual CefRefPtr<CefV8StackFrame> GetFrame(int index) = 0;
};

class CefDOMNode : public virtual CefBaseRefCounted { };
