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
class SelfApi;
class SettingsManager;
class SettingsMenu;
class UIApiConnector;

// Where and when the page window shows: near the tray icon or in the corner
// next to a panel, once the page has loaded, sized by the screen scale and
// kept inside the screen. Relays the window's shown and hidden events.
class MainWindow : public QObject {
    Q_OBJECT
public:
    static constexpr int RETRY_INTERVAL_MS = 42;
    static constexpr int MAX_LOAD_WAITS = 20;
    static constexpr int LAST_POSITION_RETRY = 5;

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

    void showWindowImpl(const Hint& hint, int attempt, int loadWaits);
    void doShowWindow(QPoint point);
    bool isUiThread() const;

    QApplication* m_app;
    UIApiConnector* m_uiApiConnector;
    DPI* m_dpi;
    CEFMainWindowImpl* m_mainWindow;
    bool m_showInProgress = false;
};
