/*
 * Builds the environment for started programs and handles their output. prepareUserEnvironment
 * picks a base environment by platform, undoes parked variables on Linux, then layers the version
 * and the caller's values on top. The other functions log the remaining output of a process or
 * name the file that captures it.
 */
#include "foundation/ProcessEnvironment.h"

#include "foundation/Build.h"
#include "foundation/Logging.h"
#include "foundation/OS.h"
#include "foundation/TextDecoding.h"
#include "foundation/Win32Integration.h"

#include <QDebug>
#include <QFileInfo>
#include <QProcess>

const QString SAVED_ENVIRONMENT_VARIABLE_PREFIX = QStringLiteral("HALVORN_AMBREL_");
const QString UNSET_ENVIRONMENT_VARIABLE_MARKER = QStringLiteral("ambrelvarunset0a732ef1e2b11070e7ee9dfcb89ee6e34");
const QString VERSION_ENVIRONMENT_VARIABLE = QStringLiteral("AMBREL_VERSION");

void unsetCustomizedEnvironmentVariables(QProcessEnvironment& environment)
{
    // A snapshot of the names, because the loop inserts and removes variables as it goes.
    const QStringList names = environment.keys();
    for (const QString& savedName : names) {
        if (!savedName.startsWith(SAVED_ENVIRONMENT_VARIABLE_PREFIX))
            continue;
        const QString value = environment.value(savedName);
        environment.remove(savedName);
        // HALVORN_AMBREL_FOO=bar becomes FOO=bar, replacing any current FOO; with the marker as
        // its value, FOO is removed instead. The prefixed variable itself disappears in both
        // cases.
        const QString name = savedName.mid(SAVED_ENVIRONMENT_VARIABLE_PREFIX.size());
        if (value == UNSET_ENVIRONMENT_VARIABLE_MARKER) {
            qInfo() << "Unsetting environment variable" << name;
            environment.remove(name);
        } else {
            // Values may carry tokens or proxy credentials: only the name is logged.
            qInfo() << "Restoring environment variable" << name << "to its original value";
            environment.insert(name, value);
        }
    }
}

QProcessEnvironment prepareUserEnvironment(const QMap<QString, QString>& environment)
{
    QProcessEnvironment result = QProcessEnvironment::systemEnvironment();
    if (OS::isWindows) {
        const Result<QProcessEnvironment> userEnvironment = Win32Integration::getCurrentUserEnvironment();
        // On failure the process's own environment stays in use, so the child can still be
        // started.
        if (userEnvironment.ok)
            result = userEnvironment.value;
        else
            qCritical().noquote() << "Win32Integration::getCurrentUserEnvironment: " + userEnvironment.error;
    } else if (OS::isLinux) {
        unsetCustomizedEnvironmentVariables(result);
    }
    result.insert(VERSION_ENVIRONMENT_VARIABLE, Build::Version);
    // Inserted last, so the caller's values win over inherited ones and even over the version
    // variable.
    for (auto it = environment.constBegin(); it != environment.constEnd(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

void dumpAndCloseStdOutAndStdErr(QProcess* process)
{
    const QString out = fromUtf8UpToNul(process->readAllStandardOutput());
    if (!out.isEmpty()) {
        // The copy is needed because remove edits in place. Text ending in a newline yields a
        // final empty line: "a\n" logs "a" and "".
        for (const QString& line : QString(out).remove(QLatin1Char('\r')).split(QLatin1Char('\n')))
            qDebug().noquote() << line;
    }
    const QString err = fromUtf8UpToNul(process->readAllStandardError());
    if (!err.isEmpty()) {
        for (const QString& line : QString(err).remove(QLatin1Char('\r')).split(QLatin1Char('\n')))
            qWarning().noquote() << line;
    }
    // Closing comes after both reads, since output arriving on a closed channel is discarded.
    process->closeReadChannel(QProcess::StandardOutput);
    process->closeReadChannel(QProcess::StandardError);
}

QString capturedOutputFilePath(const QString& program, const QDateTime& startTime, const QString& suffix)
{
    const QString fileName = QFileInfo(program).fileName();
    // Cuts at the first dot: "/opt/tool.tar.sh" gives "tool".
    const QString baseName = fileName.section(QLatin1Char('.'), 0, 0);
    return getLogsHome().filePath(
        baseName + QLatin1Char('-') + startTime.toString(QStringLiteral("yyyyMMdd-hhmmss")) + QLatin1Char('-') + suffix);
}
