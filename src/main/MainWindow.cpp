#include "MainWindow.h"

#include "CEFMainWindowImpl.h"
#include "DPI.h"
#include "WindowPlacement.h"
#include "model/UIApiConnector.h"

#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QThread>
#include <QTimer>

MainWindow::MainWindow(QApplication* app, SelfApi* api, UIApiConnector* connector, DPI* dpi, SettingsMenu* settingsMenu,
    SettingsManager* settingsManager, OSIntegrationManager* osIntegration, CommandLine* commandLine, CEFMainWindowImpl* window,
    bool trayMode)
    : m_app(app)
    , m_uiApiConnector(connector)
    , m_dpi(dpi)
    , m_mainWindow(window)
{
    (void)api, (void)settingsMenu, (void)settingsManager, (void)osIntegration, (void)commandLine, (void)trayMode;
    if (!window)
        return;
    connect(
        window, &CEFMainWindowImpl::onWindowHidden, this,
        [this] {
            emit onWindowHidden();
            if (m_uiApiConnector)
                emit m_uiApiConnector->onWindowHidden();
        },
        Qt::QueuedConnection);
    connect(
        window, &CEFMainWindowImpl::onWindowShown, this,
        [this] {
            emit onWindowShown();
            if (m_uiApiConnector)
                emit m_uiApiConnector->onWindowShown();
        },
        Qt::QueuedConnection);
    if (connector)
        connect(connector, &UIApiConnector::hideWindow, window, &CEFMainWindowImpl::hideWindow);
}

bool MainWindow::isUiThread() const
{
    if (QThread::currentThread() == m_app->thread())
        return true;
    qCritical() << "Only UI thread!";
    return false;
}

std::optional<CEFMainWindowImpl*> MainWindow::getOrCreateMainWindow()
{
    if (!isUiThread())
        return std::nullopt;
    return m_mainWindow;
}

std::optional<CEFMainWindowImpl*> MainWindow::mainWindow() { return m_mainWindow; }

void MainWindow::showWindowNearLocation(const std::function<std::optional<QRect>()>& rectFn)
{
    if (!isUiThread())
        return;
    qInfo() << "Action: Show Window @ tray icon";
    if (m_showInProgress) {
        qInfo() << "Nested show window request is ignored!";
        return;
    }
    m_showInProgress = true;
    showWindowImpl([rectFn]() { return WindowPlacement::ofDesktop().hintPoint(rectFn()); }, 0, 0);
}

void MainWindow::showWindowAtDefaultLocation()
{
    qInfo() << "Action: Show Window @ Default Location";
    showWindowImpl([this]() -> std::optional<QPoint> { return defaultLocation(); }, 0, 0);
}

void MainWindow::hideWindow() { m_mainWindow->hideWindow(); }

void MainWindow::showWindowImpl(const Hint& hint, int attempt, int loadWaits)
{
    if (attempt == 0 && m_dpi->onBeforeMainWindowShown() == 1) {
        QTimer::singleShot(1, this, [this, hint, loadWaits] { showWindowImpl(hint, 1, loadWaits); });
        return;
    }
    const std::optional<CEFMainWindowImpl*> window = getOrCreateMainWindow();
    if (!window.has_value())
        return;
    if ((*window)->isBrowserLoading()) {
        if (loadWaits < MAX_LOAD_WAITS) {
            qInfo() << "Browser is loading a page. Waiting...";
            QTimer::singleShot(RETRY_INTERVAL_MS, this, [this, hint, attempt, loadWaits] { showWindowImpl(hint, attempt, loadWaits + 1); });
            return;
        }
        qCritical() << "Page is still not loaded. Will show thw window as-is";
    }
    const std::optional<QPoint> point = hint();
    const QPoint cursor = QCursor::pos();
    const WindowPlacement placement = WindowPlacement::ofDesktop();
    if (point.has_value() && placement.screenNumber(*point) == placement.screenNumber(cursor)) {
        doShowWindow(*point);
        return;
    }
    if (point.has_value())
        qInfo() << "Point are not consistent. Hint rect " << *point << " and cursor " << cursor << " are on different screens";
    else
        qInfo() << "Hint point is not valid";
    if (attempt <= LAST_POSITION_RETRY) {
        QTimer::singleShot(RETRY_INTERVAL_MS, this, [this, hint, attempt, loadWaits] { showWindowImpl(hint, attempt + 1, loadWaits); });
        return;
    }
    qInfo() << "Point are still not consistent. Default to corner";
    doShowWindow(defaultLocation());
}

QPoint MainWindow::defaultLocation() const
{
    const QPoint pointer = QCursor::pos();
    m_dpi->logAllScreensInfo(QStringLiteral("DefaultLocation"), pointer);
    return WindowPlacement::ofDesktop().defaultLocation(pointer);
}

void MainWindow::doShowWindow(QPoint point)
{
    const WindowPlacement placement = WindowPlacement::ofDesktop();
    const qreal scale = m_dpi->getDPIScale(point);
    m_dpi->logAllScreensInfo(QStringLiteral("showWindow2"), point);
    CEFMainWindowImpl* window = *mainWindow();
    // The whole frame goes inside the work area, its title bar included.
    const QMargins frame = window->frameExtents();
    const QRect place = placement.place(point, scale, frame);
    const QSize size = place.marginsRemoved(frame).size();
    qInfo() << "showWindow2: width=" << size.width() << ", height" << size.height() << ", DPI " << scale << ", frame" << frame;
    window->showWindowAt(place.topLeft(), size, scale);
    QTimer::singleShot(1, this, [this] { m_showInProgress = false; });
}
