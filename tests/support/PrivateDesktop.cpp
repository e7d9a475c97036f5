#include "PrivateDesktop.h"

#include "TestSupport.h"
#include "WindowGrabber.h"

#include <QFile>
#include <QMargins>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QVector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>

PrivateDesktop::PrivateDesktop() = default;

PrivateDesktop::~PrivateDesktop()
{
    // A stopped process would not take its end.
    resumeTray();
    m_grabber.reset();
    if (m_connection && m_server.state() == QProcess::Running)
        XCloseDisplay(m_connection);
    for (QProcess* process : { &m_tray, &m_windowManager, &m_server }) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

// The server picks a free display itself and writes its number once it
// accepts connections, so that no client connects before the server is
// ready. A test's server never resets ("-noreset"): a reset, when the test's
// last short-lived client leaves, drops a connection that the program has
// just opened. Returns the display number, or nothing when the server ended
// first.
QByteArray PrivateDesktop::startServer(const QString& lifetimeOption)
{
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start(QStringLiteral("Xvfb"),
        { QStringLiteral("-displayfd"), QStringLiteral("1"), lifetimeOption, QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1280x1024x24"), QStringLiteral("-dpi"), QStringLiteral("96"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp") });
    if (!m_server.waitForStarted())
        return {};
    QByteArray number;
    waitUntil(
        [&] {
            m_server.waitForReadyRead(100);
            number += m_server.readAllStandardOutput();
            return number.endsWith('\n') || m_server.state() == QProcess::NotRunning;
        },
        60000);
    if (!number.endsWith('\n') || m_server.state() != QProcess::Running) {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
        return {};
    }
    return number.trimmed();
}

bool PrivateDesktop::startSomeServer(const QString& lifetimeOption)
{
    // Two servers picking a display in the same moment can both choose the
    // same free number; the loser exits before it names a display. Start
    // again then: the winner's lock now makes the loser pick the next one.
    QByteArray number;
    for (int attempt = 0; attempt < 5 && number.isEmpty(); ++attempt)
        number = startServer(lifetimeOption);
    if (number.isEmpty())
        return false;
    m_display = QLatin1Char(':') + QString::fromLatin1(number);
    return true;
}

bool PrivateDesktop::startForTheProcess() { return startSomeServer(QStringLiteral("-terminate")); }

bool PrivateDesktop::start(bool withTray, bool withWindowManager)
{
    if (!startSomeServer(QStringLiteral("-noreset")))
        return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    // Before the tray, whose panel the window manager then manages as a dock
    // from its first map.
    if (withWindowManager) {
        // Its configuration and theme come from the system's folders, which
        // the test process hides from itself.
        QProcessEnvironment managerEnvironment = environment;
        managerEnvironment.insert(QStringLiteral("XDG_CONFIG_DIRS"), QStringLiteral("/etc/xdg"));
        managerEnvironment.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/local/share:/usr/share"));
        m_windowManager.setProcessEnvironment(managerEnvironment);
        m_windowManager.setStandardOutputFile(QProcess::nullDevice());
        m_windowManager.setStandardErrorFile(QProcess::nullDevice());
        m_windowManager.start(QStringLiteral("openbox"), { QStringLiteral("--sm-disable") });
        if (!m_windowManager.waitForStarted() || !waitUntil([this] { return workArea().isValid(); }, 60000))
            return false;
    }
    if (!withTray)
        return true;
    m_tray.setProcessEnvironment(environment);
    m_tray.setStandardOutputFile(QProcess::nullDevice());
    m_tray.setStandardErrorFile(QProcess::nullDevice());
    QStringList trayArguments { QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
        QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("100"),
        QStringLiteral("--heighttype"), QStringLiteral("pixel"), QStringLiteral("--height"), QStringLiteral("24") };
    // The panel keeps its row out of the window manager's work area, as a
    // desktop's panel does.
    if (withWindowManager)
        trayArguments << QStringLiteral("--SetPartialStrut") << QStringLiteral("true");
    m_tray.start(QStringLiteral("trayer"), trayArguments);
    return m_tray.waitForStarted() && waitUntil([this] { return windowTree().contains(QLatin1String("\"panel\"")); });
}

namespace {
void signalIfRunning(const QProcess& process, int signal)
{
    if (process.state() == QProcess::Running)
        ::kill(pid_t(process.processId()), signal);
}
} // namespace

void PrivateDesktop::pauseTray() { signalIfRunning(m_tray, SIGSTOP); }

void PrivateDesktop::resumeTray() { signalIfRunning(m_tray, SIGCONT); }

void PrivateDesktop::pauseWindowManager() { signalIfRunning(m_windowManager, SIGSTOP); }

void PrivateDesktop::resumeWindowManager() { signalIfRunning(m_windowManager, SIGCONT); }

QString PrivateDesktop::run(const QString& program, const QStringList& arguments) const
{
    const std::unique_ptr<QProcess> tool = start(program, arguments);
    tool->waitForFinished(10000);
    return QString::fromUtf8(tool->readAllStandardOutput());
}

std::unique_ptr<QProcess> PrivateDesktop::start(const QString& program, const QStringList& arguments) const
{
    auto tool = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    tool->setProcessEnvironment(environment);
    tool->start(program, arguments);
    return tool;
}

namespace {
// "  0x40001e "Name": ("class" "Class")  440x700+831+22  +831+22" -> the
// size and the absolute position.
QRect geometryOfLine(const QString& line)
{
    static const QRegularExpression pattern(QStringLiteral("(\\d+)x(\\d+)[+-]-?\\d+[+-]-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)\\s*$"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return QRect();
    return QRect(match.captured(3).toInt(), match.captured(4).toInt(), match.captured(1).toInt(), match.captured(2).toInt());
}
} // namespace

QRect PrivateDesktop::windowGeometry(const QString& text) const
{
    for (const QString& line : windowTree().split(QLatin1Char('\n')))
        if (line.contains(text))
            return geometryOfLine(line);
    return QRect();
}

QRect PrivateDesktop::trayIconGeometry() const
{
    // The tray icon is a child window of trayer's panel with the program's class.
    bool insidePanel = false;
    for (const QString& line : windowTree().split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("(\"panel\" \"trayer\")")))
            insidePanel = true;
        else if (insidePanel && line.contains(QLatin1String("(\"halvorn-ambrel\"")))
            return geometryOfLine(line);
        else if (insidePanel && line.contains(QLatin1String("\"trayer\"")))
            insidePanel = false;
    }
    return QRect();
}

bool PrivateDesktop::openTrayMenu() const
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        QRect icon;
        const bool stillIcon = waitUntilPaced(
            [&] {
                const QRect previous = icon;
                icon = trayIconGeometry();
                return icon.isValid() && icon == previous;
            },
            30000, 200);
        if (!stillIcon)
            return false;
        run(QStringLiteral("xdotool"),
            { QStringLiteral("mousemove"), QString::number(icon.center().x()), QString::number(icon.center().y()), QStringLiteral("click"),
                QStringLiteral("3") });
        if (waitUntilPaced([this] { return popupMenuShown(); }, 10000, 50))
            return true;
    }
    return false;
}

namespace {

// A window that goes away while it is looked at is no error of the test
// (Xlib's default handler would end the process).
int ignoreXError(Display*, XErrorEvent*) { return 0; }

bool hasName(Display* x, Window window, const QByteArray& name)
{
    Atom type = None;
    int format = 0;
    unsigned long length = 0;
    unsigned long after = 0;
    unsigned char* value = nullptr;
    const Atom netName = XInternAtom(x, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    bool named = false;
    if (XGetWindowProperty(x, window, netName, 0, 1024, False, utf8, &type, &format, &length, &after, &value) == Success && value) {
        named = format == 8 && QByteArray(reinterpret_cast<const char*>(value), int(length)) == name;
        XFree(value);
        if (named)
            return true;
    }
    char* oldName = nullptr;
    if (XFetchName(x, window, &oldName) && oldName) {
        named = name == oldName;
        XFree(oldName);
    }
    return named;
}

// The first window of that name, depth first from top; None when there is none.
Window firstWindowNamed(Display* x, Window top, const QByteArray& name)
{
    if (hasName(x, top, name))
        return top;
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, top, &root, &parent, &children, &count))
        return None;
    Window found = None;
    for (unsigned i = 0; i < count && found == None; ++i)
        found = firstWindowNamed(x, children[i], name);
    if (children)
        XFree(children);
    return found;
}

} // namespace

Display* PrivateDesktop::connection() const
{
    if (m_server.state() != QProcess::Running)
        return nullptr;
    XSetErrorHandler(ignoreXError);
    if (!m_connection)
        m_connection = XOpenDisplay(m_display.toLocal8Bit().constData());
    return m_connection;
}

QImage PrivateDesktop::grabWindowArea(unsigned long window, const QRect& area) const
{
    Display* x = connection();
    if (!x)
        return QImage();
    if (!m_grabber)
        m_grabber = std::make_unique<WindowGrabber>(x);
    return m_grabber->grab(window, area);
}

bool PrivateDesktop::isViewable(const QString& windowName) const
{
    // Asked of the X server directly: tests poll this while the program
    // starts, and a tool process per poll (a fork of a large sanitized test
    // process) took a core from the program under test.
    Display* x = connection();
    if (!x)
        return false;
    const Window window = firstWindowNamed(x, DefaultRootWindow(x), windowName.toUtf8());
    XWindowAttributes attributes = {};
    return window != None && XGetWindowAttributes(x, window, &attributes) && attributes.map_state == IsViewable;
}

unsigned long PrivateDesktop::windowNamed(const QString& windowName) const
{
    Display* x = connection();
    return x ? firstWindowNamed(x, DefaultRootWindow(x), windowName.toUtf8()) : None;
}

namespace {

// The 32-bit values of a window's property of that type, empty when it has none.
template <typename Value> QVector<Value> propertyValues(Display* x, Window window, const char* name, Atom propertyType)
{
    Atom type = None;
    int format = 0;
    unsigned long length = 0;
    unsigned long after = 0;
    unsigned char* value = nullptr;
    QVector<Value> values;
    if (XGetWindowProperty(x, window, XInternAtom(x, name, False), 0, 64, False, propertyType, &type, &format, &length, &after, &value)
            == Success
        && value) {
        if (format == 32)
            for (unsigned long i = 0; i < length; ++i)
                values << Value(reinterpret_cast<const long*>(value)[i]);
        XFree(value);
    }
    return values;
}

QVector<long> cardinals(Display* x, Window window, const char* name) { return propertyValues<long>(x, window, name, XA_CARDINAL); }

QVector<Atom> atoms(Display* x, Window window, const char* name) { return propertyValues<Atom>(x, window, name, XA_ATOM); }

} // namespace

bool PrivateDesktop::popupMenuShown() const
{
    // Menus bypass the window manager: they are the root's own children.
    Display* x = connection();
    if (!x)
        return false;
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count))
        return false;
    const Atom popupMenu = XInternAtom(x, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
    const Atom dropdownMenu = XInternAtom(x, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", False);
    bool shown = false;
    for (unsigned i = 0; i < count && !shown; ++i) {
        XWindowAttributes attributes = {};
        if (!XGetWindowAttributes(x, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        const QVector<Atom> types = atoms(x, children[i], "_NET_WM_WINDOW_TYPE");
        shown = types.contains(popupMenu) || types.contains(dropdownMenu);
    }
    if (children)
        XFree(children);
    return shown;
}

QRect PrivateDesktop::workArea() const
{
    Display* x = connection();
    if (!x)
        return QRect();
    const QVector<long> area = cardinals(x, DefaultRootWindow(x), "_NET_WORKAREA");
    return area.size() >= 4 ? QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3])) : QRect();
}

QRect PrivateDesktop::frameGeometry(unsigned long window) const
{
    Display* x = connection();
    XWindowAttributes attributes = {};
    if (!x || window == None || !XGetWindowAttributes(x, window, &attributes))
        return QRect();
    int left = 0;
    int top = 0;
    Window child = None;
    XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &left, &top, &child);
    const QRect client(left, top, attributes.width, attributes.height);
    // left, right, top, bottom
    const QVector<long> extents = cardinals(x, window, "_NET_FRAME_EXTENTS");
    if (extents.size() < 4)
        return client;
    return client.marginsAdded(QMargins(int(extents[0]), int(extents[2]), int(extents[1]), int(extents[3])));
}

void PrivateDesktop::closeFromWindowManager(unsigned long window) const
{
    Display* x = connection();
    if (!x)
        return;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2; // a pager's or a user's request
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
    XFlush(x);
}
