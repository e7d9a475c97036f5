/*
 * Ties together CEF's browser-process callbacks, the page window and the API object's signals. The
 * constructor prepares window, router and client while no browser exists yet; OnContextInitialized
 * then creates the browser with them. From then on each API signal goes through forwardSignal and
 * createMessage to the main frame. A signal that comes before the browser or its frame exists is
 * dropped, not queued.
 */
#include "HandlerBrowserProcess.h"

#include "BrowserSettingsSetup.h"
#include "ResourceSchema.h"
#include "page/SelfApi.h"

#include "include/cef_app.h"

#include <QDebug>
#include <QJsonDocument>

HandlerBrowserProcess::HandlerBrowserProcess(PageHost* host, SelfApi* api, CefRefPtr<HandlerGUI> pageWindow)
    : host(host)
    , gui(pageWindow)
    , m_api(api)
{
    gui->onSetupWindow();
    // The renderer-side router must be created with an equal configuration, or the page's queries
    // do not reach this one.
    router = CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
    client = new HandlerClient(router, gui, api);
    // With api as the context object, the lambda runs in api's thread, queued when the signal is
    // emitted from another. It captures a bare this and holds no reference, so the connection must
    // be cut before the handler goes.
    m_signalConnection = QObject::connect(
        api, &SelfApi::apiSignal, api, [this](const QString& name, const QJsonObject& data) { forwardSignal(name, data); },
        Qt::AutoConnection);
}

HandlerBrowserProcess::~HandlerBrowserProcess()
{
    // Only reached when the program drops the handler early (tests): no
    // signal may reach a deleted handler.
    QObject::disconnect(m_signalConnection);
    client = nullptr;
    gui = nullptr;
    router = nullptr;
}

void HandlerBrowserProcess::OnContextInitialized()
{
    // Registered before the window is created, so that the first page load can already be served
    // from this scheme.
    CefRegisterSchemeHandlerFactory(CefString("qrc"), CefString(), new ResourceSchema());
    CefBrowserSettings settings;
    BrowserSettingsSetup::setupAmbrel(settings);
    const CefString url(host->url());
    const bool created = gui->createWindow(client.get(), url, settings);
    qInfo() << "Main window is created";
    if (!created) {
        qCritical() << "Failed to CefBrowserHost::CreateBrowser. Exiting";
        CefQuitMessageLoop();
    }
}

void HandlerBrowserProcess::OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line)
{
    qInfo().noquote() << "Starting helper process " << QString::fromStdString(command_line->GetCommandLineString().ToString());
}

void HandlerBrowserProcess::OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extra_info) { (void)extra_info; }

// CEF may call this from any thread, so the host's method must cope with that.
void HandlerBrowserProcess::OnScheduleMessagePumpWork(int64 delay_ms) { host->schedulePumpWork(delay_ms); }

CefRefPtr<CefProcessMessage> HandlerBrowserProcess::createMessage(const QString& name, const QJsonObject& data) const
{
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(CefString("signal"));
    const QByteArray text = m_api->signalText(name, data);
    message->GetArgumentList()->SetString(0, CefString(std::string(text.constData(), static_cast<size_t>(text.size()))));
    return message;
}

void HandlerBrowserProcess::forwardSignal(const QString& name, const QJsonObject& data)
{
    // The local reference keeps the browser alive until the message is sent.
    CefRefPtr<CefBrowser> browser = gui->browser;
    if (!browser) {
        qDebug() << "Browser is not yet initialized, skipping signal";
        return;
    }
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (!frame) {
        qDebug() << "Frame is not yet initialized, skipping signal";
        return;
    }
    frame->SendProcessMessage(PID_RENDERER, createMessage(name, data));
}
