#pragma once

#include "include/cef_browser_process_handler.h"
#include "include/cef_process_message.h"
#include "include/wrapper/cef_message_router.h"

#include "HandlerClient.h"
#include "HandlerGUI.h"
#include "PageHost.h"

#include <QJsonObject>
#include <QMetaObject>
#include <QString>

class SelfApi;

// The browser-process handler of the main program: takes the page window's
// delegate, builds the query router and the page client, opens the page once
// the browser is ready, passes pump requests to the page's host, and sends each
// page signal of the API object to the page's renderer side as a "signal"
// message.
class HandlerBrowserProcess : public CefBrowserProcessHandler {
public:
    HandlerBrowserProcess(PageHost* host, SelfApi* api, CefRefPtr<HandlerGUI> pageWindow);
    ~HandlerBrowserProcess() override;

    void OnContextInitialized() override;
    void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) override;
    void OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extra_info) override;
    void OnScheduleMessagePumpWork(int64 delay_ms) override;

    // The "signal" message of one page signal: one argument, the compact JSON
    // of data with the member "signal" set to name.
    CefRefPtr<CefProcessMessage> createMessage(const QString& name, const QJsonObject& data) const;

    PageHost* const host;
    CefRefPtr<HandlerGUI> gui;
    CefRefPtr<HandlerClient> client;
    CefRefPtr<CefMessageRouterBrowserSide> router;

private:
    void forwardSignal(const QString& name, const QJsonObject& data);

    SelfApi* const m_api;
    QMetaObject::Connection m_signalConnection;
    IMPLEMENT_REFCOUNTING(HandlerBrowserProcess);
};
