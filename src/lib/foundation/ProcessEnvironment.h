#pragma once

#include <QDateTime>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>

class QProcess;

// The environment contract with launched programs: whatever starts the main
// program may park a variable's value for children under the prefix (or ask
// for it to be absent with the unset marker), and every child learns the main
// program's version.
extern const QString SAVED_ENVIRONMENT_VARIABLE_PREFIX;
extern const QString UNSET_ENVIRONMENT_VARIABLE_MARKER;
extern const QString VERSION_ENVIRONMENT_VARIABLE;

// The environment for a child: the program's own, restored as above, the
// version variable, and last the caller's variables.
QProcessEnvironment prepareUserEnvironment(const QMap<QString, QString>& environment);

// Moves every prefixed variable back to its own name, or removes that name.
void unsetCustomizedEnvironmentVariables(QProcessEnvironment& environment);

// Logs what is left on both output channels and closes them.
void dumpAndCloseStdOutAndStdErr(QProcess* process);

// Where a detached child's channel is captured: "<base>-<yyyyMMdd-hhmmss>-<suffix>"
// in the logs directory, with suffix "stdout.txt" or "stderr.txt".
QString capturedOutputFilePath(const QString& program, const QDateTime& startTime, const QString& suffix);
