#pragma once

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>

struct _XDisplay;
class WindowGrabber;

// An X server of the test's own at 96 dots per inch (screen scale 1),
// optionally with a system tray (trayer) and a window manager (openbox, which
// frames windows and keeps them off the tray's panel), so that tray tests
// neither need nor disturb a shared display.
class PrivateDesktop {
public:
    PrivateDesktop();
    ~PrivateDesktop();

    bool start(bool withTray, bool withWindowManager = false);
    // A server for a toolkit that stays connected until the process ends:
    // it ends itself once its last client has left, so that it never
    // outlives the test program, and this object must never be destroyed
    // while the toolkit is connected. The caller holds a connection of its
    // own so that a short-lived first client cannot end it early.
    bool startForTheProcess();
    QString display() const { return m_display; }

    // The output of an X tool run against this display.
    QString run(const QString& program, const QStringList& arguments) const;
    // An X tool started against this display, not waited for.
    std::unique_ptr<QProcess> start(const QString& program, const QStringList& arguments) const;
    // "xwininfo -root -tree".
    QString windowTree() const { return run(QStringLiteral("xwininfo"), { QStringLiteral("-root"), QStringLiteral("-tree") }); }
    // The absolute geometry of the first window of the tree whose line holds
    // text, or an empty rectangle.
    QRect windowGeometry(const QString& text) const;
    // The program's icon inside the tray panel, or an empty rectangle.
    QRect trayIconGeometry() const;
    // Right-clicks the tray icon once it holds still, and again when no menu
    // came up (a click on an icon the tray host was still placing goes
    // nowhere); true once a popup menu is on screen.
    bool openTrayMenu() const;
    // Whether a popup menu window is on screen.
    bool popupMenuShown() const;
    // Stops the tray host (as a busy one is slow to take an icon in), and
    // lets it go on.
    void pauseTray();
    void resumeTray();
    // Stops the window manager (as a busy one is slow to answer), and lets
    // it go on.
    void pauseWindowManager();
    void resumeWindowManager();
    bool isViewable(const QString& windowName) const;
    // The window manager's work area (the screen less its panels), or an
    // empty rectangle without a window manager.
    QRect workArea() const;
    // The frame the window manager put around a window: its outer rectangle
    // on the screen, from the window's place and its frame extents; the
    // window's own rectangle when it has no frame.
    QRect frameGeometry(unsigned long window) const;
    // Asks the window manager to close a window, as its close button does.
    void closeFromWindowManager(unsigned long window) const;
    // The first window of that name, depth first from the root, as
    // "xwininfo -name" finds it, asked without a tool process; 0 when none.
    unsigned long windowNamed(const QString& windowName) const;
    // The test's own connection to the server, opened at its first use and
    // kept until the server ends: tests ask the server many times a second
    // while they wait, and a connection per question cost more than the
    // question. Null when the server does not run.
    _XDisplay* connection() const;
    // The pixels of one area of a window (all of it for a null rectangle),
    // through the test's own connection; a null image when the window is not
    // viewable, went away meanwhile or the server does not run.
    QImage grabWindowArea(unsigned long window, const QRect& area) const;

private:
    QByteArray startServer(const QString& lifetimeOption);
    bool startSomeServer(const QString& lifetimeOption);
    QString m_display;
    QProcess m_server;
    QProcess m_tray;
    QProcess m_windowManager;
    mutable _XDisplay* m_connection = nullptr;
    mutable std::unique_ptr<WindowGrabber> m_grabber;
};
