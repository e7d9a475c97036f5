#pragma once

#include "ScreenFacts.h"

#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <optional>

class CommandLine;
class QApplication;
class QMenu;

// The screen scale the window and the tray menu use: the scale of the
// screen at a point (device pixel ratio times logical DPI over 96, at least
// 1), unless the command line's "dpi" option replaces it. Also writes the
// screen configuration to the log.
class DPI : public QObject {
    Q_OBJECT
public:
    using ShowWindowTrick = int;

    DPI(CommandLine* commandLine, QApplication* app);

    qreal getDPIScale(QPoint point) const;
    // Scales the menu's font for the screen at point (above a factor of 1.1).
    void updateQMenu(QMenu* menu, QPoint point) const;
    // 0: show the window the ordinary way now.
    ShowWindowTrick onBeforeMainWindowShown();
    void logAllScreensInfo(const QString& name) const;
    void logAllScreensInfo(const QString& name, QPoint point) const;

    // The pure rules, on plain screen facts.
    // The factor at point before the override: the last screen holding the
    // point decides; 1 where no screen holds it.
    static qreal scaleAt(const QList<ScreenFacts>& screens, QPoint point);
    // The menu's style sheet for a factor, or none at 1.1 and below.
    static std::optional<QString> menuStyleSheet(qreal factor);
    // The lines of the screen report, in order.
    static QStringList screenReport(
        const QString& name, qreal applicationDevicePixelRatio, const QList<ScreenFacts>& screens, std::optional<QPoint> point);

private:
    CommandLine* m_commandLine;
    QApplication* m_app;
};

// Writes the screen report of the application's screens under name.
void logAllScreensInfo(const QString& name, QApplication* app, std::optional<QPoint> point);
