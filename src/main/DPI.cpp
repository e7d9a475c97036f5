/*
 * Works out the display scale at a point, turns it into a menu font size, and logs the screen
 * configuration at start and when it changes. The static functions calculate on plain ScreenFacts
 * values, while the members feed them the current screens and apply the command line's override.
 * The constructor logs one full report and then connects to the screen signals; their lines are
 * written through queued calls, after the handler has returned to the event loop.
 */
#include "DPI.h"

#include "foundation/CommandLine.h"

#include <QApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

#include <algorithm>

namespace {
const QString SEPARATOR = QStringLiteral("====================");

// Formats items the way the log's debug stream writes them.
template <typename... Items> QString debugLine(const Items&... items)
{
    // The inner block ends the stream's life before the string is read, so that everything written
    // has reached it.
    QString line;
    {
        QDebug stream(&line);
        stream.noquote();
        (void)std::initializer_list<int> { ((void)(stream << items), 0)... };
    }
    // The stream puts a blank after every item; the log has none at the end.
    return line.endsWith(QLatin1Char(' ')) ? line.chopped(1) : line;
}

// Logs a change of the screen's geometry or work area with the screen's
// number at the change, once the event loop is back.
void watchScreen(QObject* context, QScreen* screen)
{
    // The number is taken while the signal is handled and passed on by value, because the list of
    // screens may differ when the queued line is written. It counts from 0, whereas screenReport
    // numbers from 1.
    QObject::connect(screen, &QScreen::geometryChanged, context, [context, screen] {
        const int number = QGuiApplication::screens().indexOf(screen);
        QMetaObject::invokeMethod(
            context, [number] { qInfo() << "Geometry: screen resized" << number; }, Qt::QueuedConnection);
    });
    QObject::connect(screen, &QScreen::availableGeometryChanged, context, [context, screen] {
        const int number = QGuiApplication::screens().indexOf(screen);
        QMetaObject::invokeMethod(
            context, [number] { qInfo() << "Geometry: screen work area changed" << number; }, Qt::QueuedConnection);
    });
}
} // namespace

// The application becomes the parent and so owns this object; the command line is only borrowed
// and may be null, which getDPIScale checks.
DPI::DPI(CommandLine* commandLine, QApplication* app)
    : QObject(app)
    , m_commandLine(commandLine)
    , m_app(app)
{
    logAllScreensInfo(QStringLiteral("onStart"));
    connect(
        app, &QGuiApplication::primaryScreenChanged, this, [] { qInfo() << "Geometry: primary screen changed"; }, Qt::QueuedConnection);
    // Shared by the added and removed handlers. The count is fixed at the signal, so two quick
    // changes log two counts and not the last one twice.
    const auto logScreenCount = [this] {
        const int count = QGuiApplication::screens().count();
        QMetaObject::invokeMethod(
            this, [count] { qInfo() << "Geometry: Screen count is " << count; }, Qt::QueuedConnection);
    };
    connect(app, &QGuiApplication::screenAdded, this, [this, logScreenCount](QScreen* screen) {
        watchScreen(this, screen);
        logScreenCount();
    });
    connect(app, &QGuiApplication::screenRemoved, this, logScreenCount);
    // Screens already present send no screenAdded signal, so they are connected here; later ones
    // are connected by the handler above.
    for (QScreen* screen : QGuiApplication::screens())
        watchScreen(this, screen);
}

// Each match overwrites the factor, and the maximum only sets the floor of 1. A ratio of 2 at 96
// DPI gives 2, and a ratio of 1 at 72 DPI gives 0.75, raised to 1. If overlapping screens give 2
// and then 1, the result is 1.
qreal DPI::scaleAt(const QList<ScreenFacts>& screens, QPoint point)
{
    qreal factor = 1.0;
    for (const ScreenFacts& screen : screens)
        if (screen.geometry.contains(point))
            factor = std::max(1.0, screen.devicePixelRatio * screen.logicalDotsPerInch / 96.0);
    return factor;
}

qreal DPI::getDPIScale(QPoint point) const
{
    const qreal factor = scaleAt(ScreenFacts::all(), point);
    // The override receives the computed factor; without a command line that factor stands.
    const qreal scale = m_commandLine ? m_commandLine->getDPIOverride(factor) : factor;
    // A tolerant comparison keeps mere rounding differences out of the log. A real override is
    // logged at each call.
    if (!qFuzzyCompare(scale, factor))
        qCritical() << "DPI factor was " << factor << " updated via command line parameter to " << scale;
    return scale;
}

std::optional<QString> DPI::menuStyleSheet(qreal factor)
{
    if (factor <= 1.1)
        return std::nullopt;
    // The cast drops the fraction: 1.25 gives 15 pixels, and 1.3 gives 15.6, cut to 15.
    const int pixels = static_cast<int>(factor * 12);
    return QStringLiteral("QMenu, QAction, QMenu::item { font-size: %1px; font-weight: normal; }").arg(pixels);
}

// When no style sheet is needed, the menu keeps the one it has.
void DPI::updateQMenu(QMenu* menu, QPoint point) const
{
    const std::optional<QString> styleSheet = menuStyleSheet(getDPIScale(point));
    if (styleSheet.has_value())
        menu->setStyleSheet(*styleSheet);
}

DPI::ShowWindowTrick DPI::onBeforeMainWindowShown()
{
    qInfo() << "DPI: onBeforeMainWindowShown";
    logAllScreensInfo(QStringLiteral("DPI"));
    return 0;
}

// The leading :: selects the free function, which the members of the same name would otherwise
// hide.
void DPI::logAllScreensInfo(const QString& name) const { ::logAllScreensInfo(name, m_app, std::nullopt); }

void DPI::logAllScreensInfo(const QString& name, QPoint point) const { ::logAllScreensInfo(name, m_app, point); }

// Between two separators come the optional point, the application's ratio and twelve lines for
// each screen: two screens with a point make 28 lines.
QStringList DPI::screenReport(
    const QString& name, qreal applicationDevicePixelRatio, const QList<ScreenFacts>& screens, std::optional<QPoint> point)
{
    const QString header = name + QStringLiteral(": Screen ");
    QStringList lines { SEPARATOR };
    if (point.has_value())
        lines << debugLine(header + QStringLiteral(" point: "), *point);
    lines << debugLine(header + QStringLiteral(" devicePixelRatio: "), applicationDevicePixelRatio);
    int number = 0;
    for (const ScreenFacts& screen : screens) {
        ++number;
        const bool holdsPoint = point.has_value() && screen.geometry.contains(*point);
        // Both endings are seven characters wide, so the columns line up whether or not the screen
        // holds the point.
        const QString tag = header + QString::number(number) + (holdsPoint ? QStringLiteral(": point") : QStringLiteral(":      "));
        lines << debugLine(tag + QStringLiteral(" physical size      "), screen.physicalSize)
              << debugLine(tag + QStringLiteral(" logical size       "), screen.size)
              << debugLine(tag + QStringLiteral(" available geometry "), screen.availableGeometry)
              << debugLine(tag + QStringLiteral("           geometry "), screen.geometry)
              << debugLine(tag + QStringLiteral("           size     "), screen.availableSize)
              << debugLine(tag + QStringLiteral(" devicePixelRatio   "), screen.devicePixelRatio)
              << debugLine(tag + QStringLiteral(" logicalDotsPerInch "), screen.logicalDotsPerInch, screen.logicalDotsPerInchX,
                     screen.logicalDotsPerInchY)
              << debugLine(tag + QStringLiteral(" physicalDotsPerInch"), screen.physicalDotsPerInch, screen.physicalDotsPerInchX,
                     screen.physicalDotsPerInchY)
              << debugLine(tag + QStringLiteral(" depth              "), screen.depth)
              << debugLine(tag + QStringLiteral(" primaryOrientation "), screen.primaryOrientation)
              << debugLine(tag + QStringLiteral(" orientation        "), screen.orientation)
              << debugLine(tag + QStringLiteral(" nativeOrientation  "), screen.nativeOrientation);
    }
    lines << SEPARATOR;
    return lines;
}

void logAllScreensInfo(const QString& name, QApplication* app, std::optional<QPoint> point)
{
    // Without an application object the report shows a ratio of 1.
    const qreal ratio = app ? app->devicePixelRatio() : 1.0;
    for (const QString& line : DPI::screenReport(name, ratio, ScreenFacts::all(), point))
        qInfo().noquote() << line;
}
