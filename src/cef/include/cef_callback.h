#pragma once

#include "include/cef_base.h"

// Resumes or cancels an operation that a handler took over.
class CefCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue() = 0;
    virtual void Cancel() = 0;
};

// Answer of an OnBeforeResourceLoad that returned RV_CONTINUE_ASYNC.
class CefRequestCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue(bool allow) = 0;
    virtual void Cancel() = 0;
};
