#pragma once

#include <QByteArray>
#include <QMap>

// Processes started, directly or not, by this process: pid -> parent pid.
QMap<qint64, qint64> descendants();
// The same for another process.
QMap<qint64, qint64> descendantsOf(qint64 root);
// The command line of a process, arguments separated by blanks.
QByteArray commandLineOf(qint64 pid);
// Resident memory of a process in KiB, 0 when unknown.
qint64 residentKiB(qint64 pid);
