#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>

#include <functional>
#include <optional>

class CEFMainWindowImpl;
class CommandLine;
class DPI;
class OSIntegrationManager;
class QApplication;
class QTimer;
class SelfApi;
class SettingsManager;
class SettingsMenu;
class UIApiConnector;

// Where and when the page window shows: near the tray icon or in the corner
// next to a panel, once the page has loaded, sized by the screen scale and
// kept inside the screen's work area with the window manager's frame (once
// it told the frame, or after a bounded wait for it). A shown window is
// placed again when its frame or the work area changes. Relays the window's
// shown and hidden events.
class MainWindow : public QObject {
    Q_OBJECT
public:
    static constexpr int RETRY_INTERVAL_MS = 42;
    static constexpr int MAX_LOAD_WAITS = 20;
    static constexpr int LAST_POSITION_RETRY = 5;
    // How long the first show waits for the window manager to tell the frame
    // it puts around the window; a later answer places the window again.
    static constexpr int FRAME_EXTENTS_WAIT_MS = 1000;
    // How often a shown window is moved where it was asked to go, or placed
    // anew for a new frame or work area.
    static constexpr int MAX_PLACE_CORRECTIONS = 8;

    MainWindow(QApplication* app, SelfApi* api, UIApiConnector* connector, DPI* dpi, SettingsMenu* settingsMenu,
        SettingsManager* settingsManager, OSIntegrationManager* osIntegration, CommandLine* commandLine, CEFMainWindowImpl* window,
        bool trayMode);

    // Virtual so that the tray and the notification hosts can be tested
    // against a recording double.
    virtual void showWindowNearLocation(const std::function<std::optional<QRect>()>& rectFn);
    virtual void showWindowAtDefaultLocation();
    virtual void hideWindow();
    // The browser host window, refused off the UI thread.
    virtual std::optional<CEFMainWindowImpl*> getOrCreateMainWindow();
    virtual std::optional<CEFMainWindowImpl*> mainWindow();
    QPoint defaultLocation() const;

signals:
    void onWindowShown();
    void onWindowHidden();

private:
    using Hint = std::function<std::optional<QPoint>()>;

    // Where a shown window was placed for a point, to place it anew when
    // its frame or the work area changes.
    struct Shown {
        QPoint point;
        qreal scale;
        QRect place;
        // Whether the frame has once been where it was asked to go.
        bool settled = false;
        int corrections = 0;
        // The corner last asked for, and what the window manager's way of
        // reading it adds to the frame's corner (WindowPlacement::askedPointShift).
        QPoint asked;
        QPoint shift;
    };

    void showWindowImpl(const Hint& hint, int attempt, int loadWaits);
    void doShowWindow(QPoint point);
    void showAwaitingFrame();
    void showPlaced(QPoint point);
    void placeAgain();
    QMargins knownFrame() const;
    bool isUiThread() const;

    QApplication* m_app;
    UIApiConnector* m_uiApiConnector;
    DPI* m_dpi;
    CEFMainWindowImpl* m_mainWindow;
    bool m_showInProgress = false;
    // The show that waits for the window manager's frame, and its bound.
    std::optional<QPoint> m_pointAwaitingFrame;
    QTimer* m_frameWait = nullptr;
    std::optional<Shown> m_shown;
};
