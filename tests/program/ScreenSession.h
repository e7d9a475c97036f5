#pragma once

#include "ProgramRun.h"
#include "support/PrivateDesktop.h"

#include "support/LocalPublisher.h"

#include <QDir>
#include <QImage>
#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// The real program's page on a private X server against the local
// publisher's demo feed, seen through the window's pixels (PageImages.h) and
// driven by real input (pointer and keys through xdotool).
struct ScreenSession {
    PrivateDesktop desktop;
    LocalPublisher publisher;
    QTemporaryDir home { QDir::tempPath() + QStringLiteral("/ambrel-screens-XXXXXX") };
    std::unique_ptr<ProgramRun> program;
    mutable unsigned long window = 0;
    mutable QPoint origin;
    // Set before start(): the program's arguments, and the address given as
    // its download and feed server in place of the publisher's.
    QStringList arguments;
    QString serverOverride;
    // The program to run: the release build, or the snapshot build.
    QString programPath = QStringLiteral(AMBREL_PROGRAM);
    // The log's text once the page has loaded (another page than the
    // program's own says so in its own way).
    QString pageLoaded = QStringLiteral("qrc://ui/index.js");

    // Starts the X server, the publisher (whose demo feed also lists the
    // program's own selfBuilds) and the program, with automatic updates off;
    // prepare runs just before the program starts (it may change the
    // program's environment) and answers what went wrong, if anything.
    // Empty once the program's page shows, else what went wrong.
    QString start(const QStringList& selfBuilds = {}, const std::function<QString()>& prepare = {});
    // Starts the program again in the same home and environment, after the
    // last run ended (or ending it); empty once its page shows.
    QString restart();
    // The publisher's address, as the program is given it.
    QString server() const;
    // Where the program keeps its settings.
    QString settingsPath() const;

    // Finds the page window by its name; empty on success, else what
    // xwininfo said. The engine may replace the first window it maps.
    QString locateWindow() const;
    QImage image() const;
    // The image once the condition holds and it has stopped changing for a
    // moment (the engine paints in steps).
    QImage settled(const std::function<bool(const QImage&)>& condition, int timeoutMs = 180000) const;
    // Accepts the first start's consent prompt by its one accent button; the
    // tool list that follows, or a null image.
    QImage acceptConsent() const;

    void xdotool(const QStringList& arguments) const;
    void click(QPoint inWindow) const;
    // The same click (and the pointer away again) while the caller watches
    // the screen: a state that shows only for a moment after the click is
    // not missed while the tool that clicks ends. Wait for the process after.
    std::unique_ptr<QProcess> startClick(QPoint inWindow) const;
    // Mouse wheel steps over the list: button 5 scrolls down, 4 up.
    void scroll(int steps, const QString& button) const;
    // Keys pressed into the window, a short pause apart: the page acts on a
    // key within its own handling (a focus it moves has moved before the
    // next key comes), so only the keys' order matters.
    void press(const QStringList& keys) const;
    // The launcher of an installed build of the tool below the install location.
    bool installed(const char* toolId) const;
    // The tool's type folder below the install location ("apps/<type>").
    QString typeFolder(const char* toolId) const;
    // Publishes the demo feed (with the program's own selfBuilds) with each
    // entry changed by changeEntry, signed with the build's key. Empty once
    // published, else what went wrong.
    QString publishDemoFeed(const std::function<void(QJsonObject& entry)>& changeEntry, const QStringList& selfBuilds = {}) const;
    // Installs a build of a demo tool into the home through the page API's
    // install request, by the api-call helper against the publisher, before
    // the program starts (as if it had been installed in an earlier run).
    // The install request names the feed's stable major version by its
    // order, 4 by default: a build of a lower one pins its channel there.
    // Empty on success, else what went wrong.
    QString installBeforeStart(const char* toolId, const QString& build, int stableMajorOrder = 4) const;

private:
    // Starts the program against the desktop and the servers; empty once its page shows.
    QString launch();
};
