/*
 * Overrides the load-error callback with an empty body, so a failed load sets off no action here.
 */
#include "HandlerLoad.h"

void HandlerLoad::OnLoadError(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode, const CefString& errorText, const CefString& failedUrl)
{
    (void)browser;
    (void)frame;
    (void)errorCode;
    (void)errorText;
    (void)failedUrl;
}
