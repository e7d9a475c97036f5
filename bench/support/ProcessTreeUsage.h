// What a program's process tree has used so far, as a process monitor counts
// it: the user and system time of every process below a root, every thread
// of each (ended ones included), and the sum of their peak resident memory.
// The children a process reaped are left out: while they lived they were
// processes of the tree themselves.
#pragma once

#include "ProcessMemory.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>
#include <QString>

#include <unistd.h>

namespace bench {

struct TreeUsage {
    double cpuMs = 0;
    // The sum of each process's own high-water mark: the most the tree can
    // have held at once.
    double peakMiB = 0;
    int processes = 0;
};

// The fields of /proc/<pid>/stat after the command name, from the state on
// (field 3 of the manual is index 0 here); empty when the process is gone.
inline QList<QByteArray> statFields(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    const int end = text.lastIndexOf(')');
    return end < 0 ? QList<QByteArray>() : text.mid(end + 2).split(' ');
}

// User and system time of the process, every thread's, in ms. The kernel
// counts it in clock ticks (10 ms): fine for a start-up or a minute of
// idling, too coarse for one short operation.
inline double processCpuMs(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    if (fields.size() < 13)
        return 0;
    // utime and stime: fields 14 and 15 of the manual.
    const double ticks = fields.at(11).toDouble() + fields.at(12).toDouble();
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The root and every process below it.
inline QList<qint64> processTree(qint64 root)
{
    QMap<qint64, QList<qint64>> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QList<QByteArray> fields = statFields(pid);
        if (fields.size() > 1)
            children[fields.at(1).toLongLong()].append(pid);
    }
    QList<qint64> tree { root };
    for (int i = 0; i < tree.size(); ++i)
        tree.append(children.value(tree.at(i)));
    return tree;
}

inline TreeUsage treeUsage(qint64 root)
{
    TreeUsage usage;
    for (const qint64 pid : processTree(root)) {
        const QList<QByteArray> fields = statFields(pid);
        if (fields.isEmpty())
            continue;
        usage.cpuMs += processCpuMs(pid);
        usage.peakMiB += static_cast<double>(peakResidentKiB(static_cast<pid_t>(pid))) / 1024.0;
        ++usage.processes;
    }
    return usage;
}

} // namespace bench
