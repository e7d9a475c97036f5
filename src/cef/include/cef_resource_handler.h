#pragma once

#include "include/cef_callback.h"
#include "include/cef_request.h"

// Serves one request of a custom scheme. The layer calls Open, and when Open
// declines, ProcessRequest; once the handler has called Continue it reads the
// response headers and then the body through ReadResponse until that answers
// false. The layer calls these on the main thread.
class CefResourceHandler : public virtual CefBaseRefCounted {
public:
    virtual bool Open(CefRefPtr<CefRequest> request, bool& handle_request, CefRefPtr<CefCallback> callback)
    {
        (void)request;
        (void)callback;
        handle_request = false;
        return false;
    }
    virtual bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback)
    {
        (void)request;
        (void)callback;
        return false;
    }
    virtual void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& response_length, CefString& redirectUrl) = 0;
    virtual bool ReadResponse(void* data_out, int bytes_to_read, int& bytes_read, CefRefPtr<CefCallback> callback)
    {
        (void)data_out;
        (void)bytes_to_read;
        (void)callback;
        bytes_read = 0;
        return false;
    }
    virtual void Cancel() = 0;
};
