/*
 * Places the page's window when it is created, keeps the browser and window references, and turns
 * the screen's scale and the user's page zoom into one engine zoom level. setZoom posts that level
 * for later and stepPageZoom applies it at once, but both multiply the same two factors and end in
 * doSetZoom. quit starts the close; OnWindowDestroyed then drops the references and sets the flag
 * that HandlerLifeSpan::isShutdown waits for.
 */
#include "HandlerGUI.h"

#include "include/wrapper/cef_closure_task.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

HandlerGUI::HandlerGUI(const CefWindowInfo& windowInfo, bool windowMode)
    : m_windowMode(windowMode)
    , m_initialWindowInfo(windowInfo)
{
}

CefWindowInfo HandlerGUI::firstPlacement()
{
    CefWindowInfo windowInfo;
    windowInfo.x = 300;
    windowInfo.y = 300;
    windowInfo.width = 440;
    windowInfo.height = 700;
    return windowInfo;
}

void HandlerGUI::onSetupWindow() { }

void HandlerGUI::OnWindowCreated(CefRefPtr<CefWindow> window)
{
    window->SetPosition(CefPoint(m_initialWindowInfo.x, m_initialWindowInfo.y));
    window->SetSize(CefSize(m_initialWindowInfo.width, m_initialWindowInfo.height));
    // The toolkit writes the window's title itself; keeping it equal to the
    // X11 name stops it from replacing that name.
    window->SetTitle(CefString("Halvorn Ambrel"));
    window->AddChildView(m_browserView);
}

// Runs from the HandlerNativeWindow constructor, thus once the engine has created the browser.
// quit looks at this field to choose between closing the browser and closing the bare window.
void HandlerGUI::onInitWindow(CefRefPtr<CefBrowser> pageBrowser)
{
    browser = pageBrowser;
    decorateWindow(browser);
}

CefRefPtr<CefBrowser> HandlerGUI::browserOrViewBrowser(CefRefPtr<CefBrowser> pageBrowser) const
{
    if (pageBrowser)
        return pageBrowser;
    return m_browserView ? m_browserView->GetBrowser() : nullptr;
}

std::optional<float> HandlerGUI::zoomLevelFor(double scale)
{
    if (scale < 1.0)
        return std::nullopt;
    return levelOf(scale);
}

// The divisor is the natural logarithm of 1.2, which makes this a logarithm to base 1.2: factor
// 1.0 gives level 0, 1.2 about 1 and 1.44 about 2.
float HandlerGUI::levelOf(double factor) { return std::log(static_cast<float>(factor)) / 0.1823216f; }

bool HandlerGUI::zoomTaken(double current, double requested) { return std::fabs(current - requested) <= 0.05; }

void HandlerGUI::setZoom(CefRefPtr<CefBrowser> pageBrowser, double scale)
{
    // Stored before the early return, because stepPageZoom multiplies by it later even when no
    // zoom is set now.
    m_screenScale = scale;
    // A scale below 1 asks for no zoom; the user's own zoom stays all the same.
    const std::optional<float> level = zoomLevelFor(scale);
    if (!level.has_value() && m_pageZoom.percent() == 100)
        return;
    // With scale 0.5 and a user factor of 1.2, max raises the scale to 1.0 and the level is about
    // 1.
    const float zoomLevel = levelOf(std::max(scale, 1.0) * m_pageZoom.factor());
    qInfo() << "Zooming window scale = " << scale << " zoomLevel = " << zoomLevel;
    CefPostDelayedTask(TID_UI, CefCreateClosureTask([pageBrowser, zoomLevel] { doSetZoom(pageBrowser, zoomLevel); }), FIRST_ZOOM_DELAY_MS);
}

void doSetZoom(CefRefPtr<CefBrowser> browser, double zoomLevel, int triesLeft)
{
    // A closed browser has nothing left to zoom.
    if (!browser || !browser->IsValid())
        return;
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    host->SetZoomLevel(zoomLevel);
    const double current = host->GetZoomLevel();
    qDebug() << "Current zoom level = " << current << " requested = " << zoomLevel;
    if (HandlerGUI::zoomTaken(current, zoomLevel))
        return;
    // The try just made counts, so 1 means it was the last. Starting from 50, that is 49 retries
    // at 10 ms, about half a second.
    if (triesLeft <= 1) {
        qWarning() << "Zoom level " << zoomLevel << " not taken after " << HandlerGUI::MAX_ZOOM_TRIES << " tries; it stays at " << current;
        return;
    }
    CefPostDelayedTask(TID_UI, CefCreateClosureTask([browser, zoomLevel, triesLeft] { doSetZoom(browser, zoomLevel, triesLeft - 1); }),
        HandlerGUI::ZOOM_RETRY_DELAY_MS);
}

void HandlerGUI::stepPageZoom(CefRefPtr<CefBrowser> pageBrowser, int direction)
{
    if (!m_pageZoom.step(direction))
        return;
    qInfo() << "Page zoom" << m_pageZoom.percent() << "%";
    CefRefPtr<CefBrowser> target = browserOrViewBrowser(pageBrowser);
    if (target)
        doSetZoom(target, levelOf(std::max(m_screenScale, 1.0) * m_pageZoom.factor()));
}

void HandlerGUI::quit()
{
    // Set before the close is requested, since until then a close only hides the window.
    m_closeAllowed = true;
    qInfo() << "Forcibly closing window";
    if (browser)
        browser->GetHost()->CloseBrowser(true);
    else if (m_cefWindow)
        m_cefWindow->Close();
}

void HandlerGUI::OnWindowDestroyed(CefRefPtr<CefWindow> window)
{
    (void)window;
    // The views come off while the window reference still exists; afterwards all three references
    // go, as CEF needs its objects released before it shuts down.
    if (m_cefWindow)
        m_cefWindow->RemoveAllChildViews();
    m_cefWindow = nullptr;
    m_browserView = nullptr;
    browser = nullptr;
    m_windowClosed = true;
}
