#include "foundation/DesktopOpener.h"

#include "foundation/LogText.h"
#include "foundation/Processes.h"

#include <QDebug>
#include <QProcessEnvironment>
#include <QStandardPaths>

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
    QStringList names { QStringLiteral("xdg-open") };
    if (QProcessEnvironment::systemEnvironment()
            .value(QStringLiteral("XDG_CURRENT_DESKTOP"))
            .contains(QLatin1String("GNOME"), Qt::CaseInsensitive))
        names << QStringLiteral("gnome-open");
    return names << QStringLiteral("google-chrome") << QStringLiteral("firefox") << QStringLiteral("mozilla");
}

QString DesktopOpener::noProgramMessage(Kind kind)
{
    switch (kind) {
    case Kind::Folder:
        return QStringLiteral("No program to open folders was found");
    case Kind::File:
        return QStringLiteral("No program to open files was found");
    case Kind::WebAddress:
        break;
    }
    return QStringLiteral("No program to open web addresses was found");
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
        const Result<void> started
            = Processes::forkProcessNoWait(program, { target }, QString(), Processes::FAST_EXIT_EXPECTED, Processes::RUN_AS_CURRENT_USER);
        if (started.ok)
            return valueResult();
        qWarning().noquote() << name << "could not open" << hideUrlQuery(target);
    }
    qCritical().noquote() << "No program opened" << hideUrlQuery(target);
    return errorResult(noProgramMessage(kind));
}
