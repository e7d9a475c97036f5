#include "impl/BrowserImpl.h"

#include "impl/BridgeObject.h"
#include "impl/Context.h"
#include "impl/FrameImpl.h"
#include "impl/MessageRouterRendererSideImpl.h"
#include "impl/PageImpl.h"
#include "impl/PageScript.h"
#include "impl/ProcessState.h"
#include "impl/TextConversion.h"
#include "impl/ViewImpl.h"
#include "impl/WindowImpl.h"
#include "include/base/cef_logging.h"
#include "include/wrapper/cef_closure_task.h"

#include <QLayout>
#include <QWebChannel>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cmath>

namespace cefimpl {

namespace {

    int nextBrowserId = 1;

} // namespace

BrowserImpl::BrowserImpl(CefRefPtr<CefClient> client, const QString& startUrl, const CefBrowserSettings& settings,
    CefRefPtr<CefDictionaryValue> extraInfo, WindowImpl* window, QWidget* container)
    : m_id(nextBrowserId++)
    , m_client(client)
    , m_startUrl(startUrl)
    , m_startOrigin(originOf(startUrl))
    , m_extraInfo(extraInfo)
    , m_window(window)
{
    Context* context = Context::get();
    m_frame = new FrameImpl(this, true);
    m_subframe = new FrameImpl(this, false);
    m_view = new ViewImpl(this, container);
    if (container && container->layout())
        container->layout()->addWidget(m_view);
    m_page = new PageImpl(context->profile(), this, m_view);
    m_page->scripts().insert(pageScript());
    m_channel = new QWebChannel(m_page);
    m_bridge = new BridgeObject(this, m_channel);
    m_channel->registerObject(QStringLiteral("cefBridge"), m_bridge);
    m_page->setWebChannel(m_channel, QWebEngineScript::MainWorld);
    applySettings(settings);
    m_view->setPage(m_page);
    m_view->setContextMenuPolicy(Qt::DefaultContextMenu);
    connectPage();
    context->addBrowser(this);
}

BrowserImpl::~BrowserImpl()
{
    m_frame->detach();
    m_subframe->detach();
}

QWebEnginePage* BrowserImpl::page() const { return m_page; }

QWebEngineView* BrowserImpl::view() const { return m_view; }

QString BrowserImpl::publicUrl() const { return m_page ? ProcessState::instance().toPublicUrl(m_page->url()) : QString(); }

void BrowserImpl::applySettings(const CefBrowserSettings& settings)
{
    QWebEngineSettings* s = m_page->settings();
    auto apply = [s](cef_state_t state, QWebEngineSettings::WebAttribute attribute) {
        if (state == STATE_ENABLED)
            s->setAttribute(attribute, true);
        else if (state == STATE_DISABLED)
            s->setAttribute(attribute, false);
    };
    apply(settings.javascript, QWebEngineSettings::JavascriptEnabled);
    apply(settings.javascript_access_clipboard, QWebEngineSettings::JavascriptCanAccessClipboard);
    apply(settings.plugins, QWebEngineSettings::PluginsEnabled);
    apply(settings.local_storage, QWebEngineSettings::LocalStorageEnabled);
    apply(settings.webgl, QWebEngineSettings::WebGLEnabled);
    apply(settings.image_loading, QWebEngineSettings::AutoLoadImages);
    // The page keeps the engine's web security and gets no file access,
    // whatever web_security and the file-URL settings ask for.
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    // Pop-ups must reach the life-span handler to be refused there.
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    s->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    if (!settings.standard_font_family.empty())
        s->setFontFamily(QWebEngineSettings::StandardFont, qtText(settings.standard_font_family));
    if (!settings.fixed_font_family.empty())
        s->setFontFamily(QWebEngineSettings::FixedFont, qtText(settings.fixed_font_family));
    if (!settings.serif_font_family.empty())
        s->setFontFamily(QWebEngineSettings::SerifFont, qtText(settings.serif_font_family));
    if (!settings.sans_serif_font_family.empty())
        s->setFontFamily(QWebEngineSettings::SansSerifFont, qtText(settings.sans_serif_font_family));
    if (settings.default_font_size > 0)
        s->setFontSize(QWebEngineSettings::DefaultFontSize, settings.default_font_size);
    if (settings.default_fixed_font_size > 0)
        s->setFontSize(QWebEngineSettings::DefaultFixedFontSize, settings.default_fixed_font_size);
    if (settings.minimum_font_size > 0)
        s->setFontSize(QWebEngineSettings::MinimumFontSize, settings.minimum_font_size);
    if (!settings.default_encoding.empty())
        s->setDefaultTextEncoding(qtText(settings.default_encoding));
}

CefRefPtr<CefRequestHandler> BrowserImpl::requestHandler() const { return m_client ? m_client->GetRequestHandler() : nullptr; }

void BrowserImpl::connectPage()
{
    QObject::connect(m_page, &QWebEnginePage::loadStarted, m_page, [this] {
        m_loading = true;
        if (CefRefPtr<CefLoadHandler> load = m_client->GetLoadHandler()) {
            load->OnLoadingStateChange(this, true, CanGoBack(), CanGoForward());
            load->OnLoadStart(this, m_frame.get(), TT_EXPLICIT);
        }
    });
    QObject::connect(m_page, &QWebEnginePage::loadFinished, m_page, [this](bool ok) {
        m_loading = false;
        if (CefRefPtr<CefLoadHandler> load = m_client->GetLoadHandler()) {
            if (ok)
                load->OnLoadEnd(this, m_frame.get(), 200);
            else
                load->OnLoadError(this, m_frame.get(), ERR_FAILED, CefString(), cefText(publicUrl()));
            load->OnLoadingStateChange(this, false, CanGoBack(), CanGoForward());
        }
    });
    QObject::connect(m_page, &QWebEnginePage::renderProcessTerminated, m_page,
        [this](QWebEnginePage::RenderProcessTerminationStatus status, int) { onRenderProcessTerminated(status); });
    QObject::connect(m_page, &QWebEnginePage::windowCloseRequested, m_page, [] { LOG(INFO) << "Ignored window.close() of the page"; });
}

void BrowserImpl::start()
{
    if (m_closed)
        return;
    if (CefRefPtr<CefLifeSpanHandler> lifeSpan = m_client->GetLifeSpanHandler())
        lifeSpan->OnAfterCreated(this);
    if (!m_closed && m_page)
        m_page->load(ProcessState::instance().toEngineUrl(m_startUrl));
}

bool BrowserImpl::CanGoBack() { return m_page && m_page->history()->canGoBack(); }

void BrowserImpl::GoBack()
{
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Back);
}

bool BrowserImpl::CanGoForward() { return m_page && m_page->history()->canGoForward(); }

void BrowserImpl::GoForward()
{
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Forward);
}

void BrowserImpl::Reload()
{
    // Queued: a reload started inside an engine callback (a dead renderer)
    // would lose the page's injected scripts.
    if (m_page)
        QMetaObject::invokeMethod(
            m_page, [page = m_page] { page->triggerAction(QWebEnginePage::Reload); }, Qt::QueuedConnection);
}

void BrowserImpl::ReloadIgnoreCache()
{
    if (m_page)
        QMetaObject::invokeMethod(
            m_page, [page = m_page] { page->triggerAction(QWebEnginePage::ReloadAndBypassCache); }, Qt::QueuedConnection);
}

void BrowserImpl::StopLoad()
{
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Stop);
}

CefRefPtr<CefFrame> BrowserImpl::GetMainFrame() { return m_closed ? nullptr : m_frame.get(); }

void BrowserImpl::CloseBrowser(bool force_close)
{
    (void)force_close;
    if (m_closing || m_closed)
        return;
    m_closing = true;
    CefRefPtr<BrowserImpl> self(this);
    Context::get()->tasks()->post(CefCreateClosureTask([self] {
        if (self->m_closed)
            return;
        CefRefPtr<CefLifeSpanHandler> lifeSpan = self->m_client->GetLifeSpanHandler();
        // True: the client closes the window itself later.
        if (lifeSpan && lifeSpan->DoClose(self.get()))
            return;
        if (self->m_window && !self->m_window->closeWindow())
            self->m_closing = false;
        else if (!self->m_window)
            self->closeNow();
    }),
        0);
}

bool BrowserImpl::TryCloseBrowser()
{
    CloseBrowser(false);
    return false;
}

void BrowserImpl::closeNow()
{
    if (m_closed)
        return;
    CefRefPtr<BrowserImpl> self(this);
    m_closed = true;
    CloseDevTools();
    releaseContext();
    Context* context = Context::get();
    if (CefRefPtr<CefRenderProcessHandler> renderer = context->renderProcessHandler())
        renderer->OnBrowserDestroyed(this);
    m_rendererRouters.clear();
    if (CefRefPtr<CefLifeSpanHandler> lifeSpan = m_client->GetLifeSpanHandler())
        lifeSpan->OnBeforeClose(this);
    if (m_bridge)
        m_bridge->detach();
    if (m_page) {
        m_page->detach();
        QObject::disconnect(m_page, nullptr, m_page, nullptr);
    }
    if (m_view) {
        m_view->detach();
        m_view->hide();
        m_view->deleteLater();
    }
    m_frame->detach();
    m_subframe->detach();
    context->removeBrowser(this);
}

void BrowserImpl::SetFocus(bool focus)
{
    if (m_view && focus)
        m_view->setFocus();
}

CefWindowHandle BrowserImpl::GetWindowHandle()
{
    if (!m_view)
        return 0;
    return static_cast<CefWindowHandle>(m_view->window()->winId());
}

double BrowserImpl::GetZoomLevel() { return m_page ? std::log(m_page->zoomFactor()) / std::log(1.2) : 0.0; }

void BrowserImpl::SetZoomLevel(double zoomLevel)
{
    if (m_page)
        m_page->setZoomFactor(std::pow(1.2, zoomLevel));
}

void BrowserImpl::ShowDevTools(
    const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefBrowserSettings& settings, const CefPoint& inspect_element_at)
{
    (void)client;
    (void)settings;
    (void)inspect_element_at;
    if (!m_page || m_closed)
        return;
    if (m_devTools) {
        m_devTools->raise();
        m_devTools->activateWindow();
        return;
    }
    m_devTools = new QWebEngineView();
    m_devTools->setAttribute(Qt::WA_DeleteOnClose);
    auto* devPage = new QWebEnginePage(Context::get()->profile(), m_devTools);
    m_devTools->setPage(devPage);
    m_page->setDevToolsPage(devPage);
    const int width = windowInfo.width > 0 ? windowInfo.width : 800;
    const int height = windowInfo.height > 0 ? windowInfo.height : 600;
    m_devTools->setGeometry(windowInfo.x, windowInfo.y, width, height);
    m_devTools->setWindowTitle(QStringLiteral("Developer tools"));
    m_devTools->show();
}

void BrowserImpl::CloseDevTools()
{
    if (!m_devTools)
        return;
    if (m_page)
        m_page->setDevToolsPage(nullptr);
    m_devTools->close();
    m_devTools = nullptr;
}

} // namespace cefimpl
