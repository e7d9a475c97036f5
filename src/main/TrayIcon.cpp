/*
 * Turns clicks on the tray icon into showing or hiding the main window, and messages into
 * balloons. The window counts as shown while the last show time is later than the last hide time;
 * both the window's own signals and the clicks handled here move these times. Showing the window
 * and its messages pass through runOnOwnThread. The picture comes from the theme, and whether the
 * animation timer runs decides between the icon at rest and the next frame.
 */
#include "TrayIcon.h"

#include "DPI.h"
#include "MainWindow.h"
#include "OwnThreadCall.h"
#include "SettingsMenu.h"
#include "TrayIconPlace.h"
#include "foundation/OS.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDebug>
#include <QMenu>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int ANIMATION_STEP_MS = 125;
constexpr int INFO_DISPLAY_MS = 5000;
constexpr int ERROR_DISPLAY_MS = 15000;
constexpr int REFRESH_AFTER_MESSAGE_MS = 1100;
// A click this soon after a hide is dropped; otherwise it would bring the window straight back.
constexpr qint64 ACTIVATION_AFTER_HIDE_MS = 200;

QString reasonName(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Context:
        return QStringLiteral("Context");
    case QSystemTrayIcon::DoubleClick:
        return QStringLiteral("DoubleClick");
    case QSystemTrayIcon::Trigger:
        return QStringLiteral("Trigger");
    case QSystemTrayIcon::MiddleClick:
        return QStringLiteral("MiddleClick");
    default:
        return QStringLiteral("Unknown(%1)").arg(int(reason));
    }
}

} // namespace

TrayIcon::TrayIcon(QApplication* app, DPI* dpi, MainWindow* mainWindow, SettingsMenu* settingsMenu, QObject* parent)
    : QObject(parent)
    , m_mainWindow(mainWindow)
    , m_trayIcon(nullptr)
    , m_menu(new QMenu())
    , m_openAction(nullptr)
    , m_dpi(dpi)
    , m_theme(TrayIconTheme::colorTheme())
{
    m_openAction = m_menu->addAction(QStringLiteral("Open"));
    m_menu->addActions(settingsMenu->getMainMenuActions());
    // Queued, so that the window is shown from the event loop and not from inside the menu's own
    // handling of the click.
    connect(m_openAction, &QAction::triggered, this, &TrayIcon::showWindow, Qt::QueuedConnection);
    // "Settings" also asks the page for its settings page.
    connect(settingsMenu->getSettingsAction(), &QAction::triggered, this, &TrayIcon::showWindow, Qt::QueuedConnection);
    // Every show and hide counts, whatever caused it (start-up, a second
    // start, the hotkey, the page, Escape, the window manager's close), so
    // that a click always toggles what is on screen.
    connect(mainWindow, &MainWindow::onWindowShown, this, [this] { markShown(currentTimeMs()); });
    connect(mainWindow, &MainWindow::onWindowHidden, this, [this] { markHidden(currentTimeMs()); });

    m_trayIcon = new QSystemTrayIcon(this);
    // The icon is set before the tray icon is made visible, because Qt warns about a tray icon
    // shown without one.
    updateIcons();
    connect(&m_animationTimer, &QTimer::timeout, this, &TrayIcon::updateIcons);
    m_trayIcon->setToolTip(QGuiApplication::applicationDisplayName());
    // On other systems the tray is not given the menu; onActivated opens it at the pointer.
    if (OS::isLinux)
        m_trayIcon->setContextMenu(m_menu);
    m_trayIcon->setVisible(true);

    // The menu was created without a parent, so nothing else here frees it. The settings actions
    // in it are not owned by it and outlive it.
    connect(this, &QObject::destroyed, m_menu, &QObject::deleteLater);
    connect(app, &QCoreApplication::aboutToQuit, m_trayIcon, &QSystemTrayIcon::hide);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &TrayIcon::onActivated);
}

qint64 TrayIcon::currentTimeMs() const { return QDateTime::currentMSecsSinceEpoch(); }

// A show and a hide within one millisecond keep their order.
void TrayIcon::markShown(qint64 now) { m_lastShowTime = std::max(now, m_lastHideTime + 1); }

// Equal times count as hidden, so a hide needs no extra millisecond while a show does. With a hide
// and a show both at 1000, the show is stored as 1001; a further hide at 1000 is stored as 1001
// too, and the window counts as hidden.
void TrayIcon::markHidden(qint64 now) { m_lastHideTime = std::max(now, m_lastShowTime); }

void TrayIcon::showWindow()
{
    runOnOwnThread(this, [this] {
        m_mainWindow->showWindowNearLocation([this]() -> std::optional<QRect> {
            if (!m_trayIcon->isVisible())
                return std::nullopt;
            // Known only once the tray holds the icon; until then the window
            // waits for it, and then takes the default corner.
            return TrayIconPlace::of(*m_trayIcon);
        });
    });
}

void TrayIcon::showInfoMessage(const QString& text)
{
    runOnOwnThread(this, [this, text] { showMessage(text, INFO_DISPLAY_MS); });
}

void TrayIcon::showErrorMessage(const QString& text)
{
    runOnOwnThread(this, [this, text] { showMessage(text, ERROR_DISPLAY_MS); });
}

void TrayIcon::showMessage(const QString& text, int displayMs)
{
    updateIcons();
    m_trayIcon->showMessage(Notifications::getDefaultTitle(), text, QSystemTrayIcon::NoIcon, displayMs);
    // The timer is bound to this object, so the call is dropped if the object is gone by then.
    QTimer::singleShot(REFRESH_AFTER_MESSAGE_MS, this, &TrayIcon::updateIcons);
}

void TrayIcon::updateIcons()
{
    if (!m_animationTimer.isActive()) {
        m_trayIcon->setIcon(m_theme.getIcon());
        return;
    }
    m_trayIcon->setIcon(m_theme.getProgressAnimationFrame(m_frameIndex).first);
    // The index is not wrapped here, as the theme takes it modulo the number of frames, and it is
    // not reset when the animation stops, so the next one goes on from there. A message shown
    // during the animation also moves it on.
    ++m_frameIndex;
}

void TrayIcon::startAnimation()
{
    // Starting a running timer again would restart its interval and delay the next frame.
    if (!m_animationTimer.isActive())
        m_animationTimer.start(ANIMATION_STEP_MS);
}

void TrayIcon::stopAnimation()
{
    // Stopped first, because updateIcons picks the icon at rest only when the timer is inactive.
    m_animationTimer.stop();
    updateIcons();
}

void TrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    const qint64 now = currentTimeMs();
    qDebug().noquote() << "Icon activated. Reason:" << reasonName(reason);
    if (reason == QSystemTrayIcon::Context) {
        const QPoint position = QCursor::pos();
        m_dpi->updateQMenu(m_menu, position);
        // exec returns only when the menu has closed.
        m_menu->exec(position);
        return;
    }
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
        return;
    // Both times start at 0, so before the first show the window counts as hidden.
    if (m_lastHideTime < m_lastShowTime) {
        qDebug() << "Window is shown; hiding it";
        // Marked before the call, so the state is right even before the window reports its hide.
        markHidden(now);
        m_mainWindow->hideWindow();
        return;
    }
    // After a hide at 10000, a click at 10150 is ignored and one at 10200 shows the window. The
    // absolute value covers a hide time ahead of the clock. If the window was never shown, the
    // click goes through.
    if (std::llabs(m_lastHideTime - now) < ACTIVATION_AFTER_HIDE_MS && m_lastShowTime != 0) {
        qDebug() << "Do not handle icon activation since hide window was recently (< 200ms)";
        return;
    }
    markShown(now);
    showWindow();
}
