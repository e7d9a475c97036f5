// Peak resident memory of a process, from /proc, for the benchmarks' memory
// figures.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/types.h>

namespace bench {

// One figure in KiB of a process's status ("VmHWM:", "VmRSS:"), or 0 when
// the process is gone or its status cannot be read.
inline long statusKiB(const QString& statusPath, const QByteArray& field)
{
    QFile status(statusPath);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// The high-water mark of resident memory (VmHWM) in KiB.
inline long peakResidentKiB(const QString& statusPath) { return statusKiB(statusPath, "VmHWM:"); }

inline long peakResidentKiB(pid_t pid) { return peakResidentKiB(QStringLiteral("/proc/%1/status").arg(pid)); }

// The resident memory now (VmRSS) in KiB.
inline long residentKiB(pid_t pid) { return statusKiB(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:"); }

// The proportional set size (Pss in smaps_rollup) in KiB: each shared page
// counted in equal parts for the processes that map it, so that the figures
// of a process tree add up without counting the engine's shared libraries
// once per process. 0 when the process is gone.
inline long proportionalSetKiB(qint64 pid)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : rollup.readAll().split('\n')) {
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

inline double peakResidentMiB() { return peakResidentKiB(QStringLiteral("/proc/self/status")) / 1024.0; }

// Starts a new high-water mark for a process: this one unless named by pid.
inline void resetPeakResident(const QString& process = QStringLiteral("self"))
{
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(process));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace bench
