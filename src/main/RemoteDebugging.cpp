/*
 * Strips the engine's debugging variable and switches from the process environment, and decides
 * separately whether the program's own variable requests the port.
 */
#include "RemoteDebugging.h"

#include <QStringList>
#include <QtGlobal>

namespace RemoteDebugging {

namespace {
    constexpr const char* ENGINE_PORT_VARIABLE = "QTWEBENGINE_REMOTE_DEBUGGING";
    constexpr const char* ENGINE_FLAGS_VARIABLE = "QTWEBENGINE_CHROMIUM_FLAGS";
} // namespace

QString withoutDebuggingSwitches(const QString& flags)
{
    QStringList kept;
    // Words are matched by prefix, values included: "--remote-debugging-port=1234 --mute-audio"
    // becomes "--mute-audio". Runs of spaces shrink to one.
    for (const QString& word : flags.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!word.startsWith(QLatin1String("--remote-debugging")) && !word.startsWith(QLatin1String("-remote-debugging")))
            kept << word;
    }
    return kept.join(QLatin1Char(' '));
}

void closeEngineOwnPorts()
{
    qunsetenv(ENGINE_PORT_VARIABLE);
    if (qEnvironmentVariableIsSet(ENGINE_FLAGS_VARIABLE)) {
        const QString flags = withoutDebuggingSwitches(qEnvironmentVariable(ENGINE_FLAGS_VARIABLE));
        qputenv(ENGINE_FLAGS_VARIABLE, flags.toUtf8());
    }
}

// Any non-empty value is a request, even "0"; outside a snapshot build the answer is false
// whatever the variable holds.
bool isRequested(bool snapshotBuild) { return snapshotBuild && !qEnvironmentVariableIsEmpty(REQUEST_VARIABLE); }

} // namespace RemoteDebugging
