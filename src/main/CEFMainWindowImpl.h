#pragma once

#include "AppBrowser.h"
#include "PageHost.h"
#include "include/cef_app.h"

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class CommandLine;
class MessagePump;
class SelfApi;
class SettingsManager;
class WindowAnnouncements;

// The Qt side of the embedded browser: starts the engine with an external
// message pump (the Qt main thread is the engine's UI thread), pumps it from
// Qt timers, shows and hides the page window for the window policy, gives
// the page's start address and closes the browser when the program quits.
class CEFMainWindowImpl : public QObject, public PageHost {
    Q_OBJECT
public:
    using EngineStart = std::function<bool(const CefMainArgs&, const CefSettings&, CefRefPtr<CefApp>)>;
    // Where the engine keeps its profile: in the program's data folder, or
    // (before the agreement is accepted) in the user's runtime folder.
    enum class EngineData { InDataFolder, InRuntimeFolderUntilConsent };

    // `engineStart` replaces CefInitialize (tests).
    CEFMainWindowImpl(SelfApi* api, CommandLine* commandLine, const QString& dataLocation, SettingsManager* settings, QObject* parent,
        const EngineStart& engineStart = {}, EngineData engineData = EngineData::InDataFolder);

    Q_INVOKABLE void processCefMessagePump(qint64 delayMs);
    void quit();
    // pos is the corner of the frame that the window manager puts around
    // the window of that size.
    void showWindowAt(QPoint pos, QSize size, double zoom);
    // Moves the shown window as showWindowAt places it, neither telling a
    // show nor taking the focus.
    void placeWindowAt(QPoint pos, QSize size);
    // The window manager's frame around the window; none when unknown.
    std::optional<QMargins> frameExtents() const;
    // The frame's outer rectangle on the screen as it is now; none while the
    // window is not on screen.
    std::optional<QRect> frameGeometry() const;
    // Whether a window manager runs that tells the frame before the first
    // show (frameChanged follows once it has).
    bool windowManagerTellsFrames() const;
    void hideWindow();
    // Says the text to assistive technology through the page window
    // (WindowAnnouncements) while the window is shown; a hidden window says
    // nothing, as a hidden page's live regions say nothing.
    void announce(const QString& text);
    bool isBrowserLoading() const { return m_browserLoading; }
    void setBrowserLoading(bool loading) { m_browserLoading = loading; }
    std::string url() const override;
    void schedulePumpWork(qint64 delayMs) override;
    // The browser application while the browser runs, else null.
    CefRefPtr<AppBrowser> app() const { return m_app; }

signals:
    void onWindowShown();
    void onWindowHidden();
    // The window manager framed, moved or re-framed the window, or told the
    // frame around it anew.
    void frameChanged();

private:
    bool isPageWindowShown() const;
    // The page window's handler while the browser runs, else null.
    CefRefPtr<HandlerGUI> pageWindow() const;
    // The window manager's close hides the window: told as every other hide.
    void onClosedToHide();

    bool m_browserLoading = true;
    QString m_dataLocation;
    CommandLine* m_commandLine;
    SettingsManager* m_settingsManager;
    CefRefPtr<AppBrowser> m_app;
    MessagePump* m_pump;
    QPointer<WindowAnnouncements> m_announcements;
};

// Names the helper executable beside the program for the engine.
void setupCEFHelperProcess(CefSettings& settings);
