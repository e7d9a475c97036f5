/*
 * Opens a target by trying the programs listed for its kind, one after another, until one
 * succeeds. open() checks the target, takes the names from openers(), shapes the argument with
 * argumentFor() and runs each program through Processes; noProgramMessage() words the error when
 * the list is used up. The macOS editor start stands apart and uses none of this. No state is kept
 * between calls.
 */
#include "foundation/DesktopOpener.h"

#include "foundation/LogText.h"
#include "foundation/Processes.h"

#include <QDebug>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QUrl>

QStringList DesktopOpener::openers(Kind kind)
{
    switch (kind) {
    case Kind::Folder:
        return { QStringLiteral("nautilus"), QStringLiteral("xdg-open") };
    case Kind::File:
        return { QStringLiteral("xdg-open") };
    case Kind::WebAddress:
        break;
    }
    // The order is the order of trial. gnome-open joins only when XDG_CURRENT_DESKTOP contains
    // GNOME in any letter case, so "ubuntu:GNOME" counts; the browsers come last.
    QStringList names { QStringLiteral("xdg-open") };
    if (QProcessEnvironment::systemEnvironment()
            .value(QStringLiteral("XDG_CURRENT_DESKTOP"))
            .contains(QLatin1String("GNOME"), Qt::CaseInsensitive))
        names << QStringLiteral("gnome-open");
    return names << QStringLiteral("google-chrome") << QStringLiteral("firefox") << QStringLiteral("mozilla");
}

// For the folder /opt/tools/app, nautilus gets that path and xdg-open gets /opt/tools. The first
// entry of openers() decides this, so reordering that list also changes which program gets the
// full path.
QString DesktopOpener::argumentFor(const QString& opener, const QString& target, Kind kind)
{
    // Only the file manager asked for first selects the folder it is given;
    // the desktop's opener would open the folder itself.
    if (kind == Kind::Folder && opener != openers(kind).constFirst())
        return QFileInfo(target).absolutePath();
    return target;
}

QString DesktopOpener::noProgramMessage(Kind kind, const QString& target)
{
    QString what;
    QString instead;
    switch (kind) {
    case Kind::Folder:
        what = QStringLiteral("No program to open folders was found");
        instead = QStringLiteral("Open this folder in a file manager yourself: ");
        break;
    case Kind::File:
        what = QStringLiteral("No program to open files was found");
        instead = QStringLiteral("Open this file in an editor yourself: ");
        break;
    case Kind::WebAddress:
        what = QStringLiteral("No program to open web addresses was found");
        instead = QStringLiteral("Copy this address into a web browser: ");
        break;
    }
    // The refusal in open() passes no target, so its error carries no advice.
    if (target.isEmpty())
        return what;
    // A file is handed over by its address; the user goes to it by its path.
    // A file shown in a file manager (the log) is found in its folder.
    const QUrl address(target);
    QString shown = kind == Kind::File && address.isLocalFile() ? address.toLocalFile() : target;
    if (kind == Kind::Folder && QFileInfo(target).isFile())
        shown = QFileInfo(target).absolutePath();
    return what + QStringLiteral(". ") + instead + shown;
}

Result<void> DesktopOpener::open(const QString& target, Kind kind)
{
    // The target is the opener's one argument: never one that reads as an option.
    if (target.isEmpty() || target.startsWith(QLatin1Char('-'))) {
        qWarning().noquote() << "Refusing to open" << hideUrlQuery(target);
        return errorResult(noProgramMessage(kind));
    }
    for (const QString& name : openers(kind)) {
        const QString program = QStandardPaths::findExecutable(name);
        if (program.isEmpty())
            continue;
        const Result<void> started = Processes::forkProcessNoWait(
            program, { argumentFor(name, target, kind) }, QString(), Processes::FAST_EXIT_EXPECTED, Processes::RUN_AS_CURRENT_USER);
        // A failure is only logged here, and the loop goes on to the next name.
        if (started.ok)
            return valueResult();
        qWarning().noquote() << name << "could not open" << hideUrlQuery(target);
    }
    // Reached both when no opener is on the search path and when each one found has failed; the
    // caller gets the same message for both.
    qCritical().noquote() << "No program opened" << hideUrlQuery(target);
    return errorResult(noProgramMessage(kind, target));
}

bool DesktopOpener::openInTextEditorOnMac(const QString& path)
{
    const QStringList arguments { QStringLiteral("-t"), path };
    // The result tells only whether the process started, not whether an editor opened the file.
    if (QProcess::startDetached(QStringLiteral("open"), arguments))
        return true;
    qCritical().noquote() << "QProcess::startDetached: open " + arguments.join(QLatin1Char(' ')) + " returned FALSE";
    return false;
}
