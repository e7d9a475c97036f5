#pragma once

#include <QString>

class QProcess;

// What a process that did not end in time was doing: the stacks of all its
// threads (through gdb, when installed) and the end of its log file, if it
// writes one. For failure messages of rare hangs, which seldom come back
// when run again.
QString describeHungProcess(const QProcess& process, const QString& logFile = QString());
