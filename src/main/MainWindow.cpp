#include "MainWindow.h"

#include "CEFMainWindowImpl.h"
#include "DPI.h"
#include "WindowPlacement.h"
#include "model/UIApiConnector.h"

#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QScreen>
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
            m_shown.reset();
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

    m_frameWait = new QTimer(this);
    m_frameWait->setSingleShot(true);
    connect(m_frameWait, &QTimer::timeout, this, [this] {
        qInfo() << "showWindow2: the window manager told no frame in time";
        showAwaitingFrame();
    });
    connect(
        window, &CEFMainWindowImpl::frameChanged, this,
        [this] {
            if (!m_pointAwaitingFrame.has_value())
                placeAgain();
            else if (m_mainWindow->frameExtents().has_value())
                showAwaitingFrame();
        },
        Qt::QueuedConnection);
    // A panel that comes or goes (the tray's own, say) changes the work area.
    const auto watchWorkArea
        = [this](QScreen* screen) { connect(screen, &QScreen::availableGeometryChanged, this, &MainWindow::placeAgain); };
    for (QScreen* screen : QGuiApplication::screens())
        watchWorkArea(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, watchWorkArea);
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
    CEFMainWindowImpl* window = *mainWindow();
    // The window manager tells the frame in answer to the window's request
    // (HandlerGUILinux), later than the show under load: the first place
    // would otherwise leave the title bar out of the work area.
    if (!window->frameExtents().has_value() && window->windowManagerTellsFrames()) {
        qInfo() << "showWindow2: waiting for the window manager's frame";
        m_pointAwaitingFrame = point;
        if (!m_frameWait->isActive())
            m_frameWait->start(FRAME_EXTENTS_WAIT_MS);
        return;
    }
    showPlaced(point);
}

void MainWindow::showAwaitingFrame()
{
    m_frameWait->stop();
    if (!m_pointAwaitingFrame.has_value())
        return;
    const QPoint point = *m_pointAwaitingFrame;
    m_pointAwaitingFrame.reset();
    showPlaced(point);
}

QMargins MainWindow::knownFrame() const { return m_mainWindow->frameExtents().value_or(QMargins()); }

void MainWindow::showPlaced(QPoint point)
{
    const WindowPlacement placement = WindowPlacement::ofDesktop();
    const qreal scale = m_dpi->getDPIScale(point);
    m_dpi->logAllScreensInfo(QStringLiteral("showWindow2"), point);
    // The whole frame goes inside the work area, its title bar included.
    const QMargins frame = knownFrame();
    const QRect place = placement.place(point, scale, frame);
    const QSize size = place.marginsRemoved(frame).size();
    qInfo() << "showWindow2: width=" << size.width() << ", height" << size.height() << ", DPI " << scale << ", frame" << frame;
    m_shown = Shown { point, scale, place, false, 0, place.topLeft(), QPoint() };
    m_mainWindow->showWindowAt(place.topLeft(), size, scale);
    QTimer::singleShot(1, this, [this] { m_showInProgress = false; });
}

void MainWindow::placeAgain()
{
    if (!m_shown.has_value())
        return;
    const QMargins frame = knownFrame();
    const QRect place = WindowPlacement::ofDesktop().place(m_shown->point, m_shown->scale, frame);
    const std::optional<QRect> onScreen = m_mainWindow->frameGeometry();
    // The window manager may take the first place as the window's own corner
    // rather than its frame's (the toolkit's hints and the program's reach it
    // over two connections, in either order): until the frame has once been
    // where it was asked to go, it is moved there again, a bounded number of
    // times, with the corner asked for the way the window manager read the
    // last request. Later it moves only for a new frame or work area, not to
    // undo where the user moved it.
    if (onScreen == place)
        m_shown->settled = true;
    if (onScreen.has_value()) {
        if (const std::optional<QPoint> shift = WindowPlacement::askedPointShift(m_shown->asked, onScreen->topLeft(), frame))
            m_shown->shift = *shift;
    }
    const bool misplaced = !m_shown->settled && onScreen.has_value() && *onScreen != place;
    if (place == m_shown->place && !misplaced)
        return;
    if (m_shown->corrections >= MAX_PLACE_CORRECTIONS) {
        if (m_shown->corrections++ == MAX_PLACE_CORRECTIONS)
            qWarning() << "showWindow2: the frame stays at" << onScreen.value_or(QRect()) << "rather than" << place;
        return;
    }
    ++m_shown->corrections;
    qInfo() << "showWindow2: placed again, the frame at" << onScreen.value_or(QRect()) << "with" << frame << "in"
            << WindowPlacement::ofDesktop().screenAt(m_shown->point).available;
    // A new place is checked as the first was: the window manager may read
    // this request another way than the last.
    if (place != m_shown->place)
        m_shown->settled = false;
    m_shown->place = place;
    m_shown->asked = place.topLeft() + m_shown->shift;
    m_mainWindow->placeWindowAt(m_shown->asked, place.marginsRemoved(frame).size());
}
