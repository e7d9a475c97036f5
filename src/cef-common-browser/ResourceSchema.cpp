/*
 * Logs each request and gives it a new handler, because a handler holds the body and read position
 * of a single response.
 */
#include "ResourceSchema.h"

#include "ResourceHandler.h"

#include <QDebug>

CefRefPtr<CefResourceHandler> ResourceSchema::Create(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& scheme_name, CefRefPtr<CefRequest> request)
{
    (void)browser;
    (void)frame;
    qInfo().noquote() << "Create" << QString::fromStdString(scheme_name.ToString()) << "for"
                      << QString::fromStdString(request->GetURL().ToString());
    return new ResourceHandler();
}
