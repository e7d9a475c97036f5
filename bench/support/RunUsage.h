// What one run of a side-by-side figure used beside its wall time: the
// processor time (user and system) of every process and thread involved and
// the peak resident memory, for our path run in this process, for a reference
// command, and for a program's process tree. Printed as three side-by-side
// figures: wall time, processor time and the peak memory the run added over
// what its process (or tree) held at its start; a reference command starts
// as a process of its own, so its whole peak is what it added.
#pragma once

#include "ProcessMemory.h"
#include "ProcessTreeUsage.h"
#include "SideBySide.h"
#include "SpawnedCommand.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace bench {

struct RunUsage {
    // Negative when the run failed.
    double ms = -1;
    double cpuMs = 0;
    double peakMiB = 0;
    // What the process (or tree) already held at the run's start, which its
    // peak includes.
    double heldAtStartMiB = 0;
};

inline double usageMs(const rusage& usage)
{
    return (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1e3
        + (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1e3;
}

// Work done in this process: every thread's processor time and that of the
// child processes it reaped meanwhile, and this process's peak resident
// memory over the run (its high-water mark starts again at the run's start,
// so the figure includes what the process already held). The allocator
// hands its free pages back first: what earlier runs freed would otherwise
// stay resident and hide what this run adds. `work` returns false when it
// failed.
inline RunUsage inThisProcess(const std::function<bool()>& work)
{
    malloc_trim(0);
    resetPeakResident();
    const double heldAtStartMiB = peakResidentMiB();
    rusage selfBefore {}, childrenBefore {};
    getrusage(RUSAGE_SELF, &selfBefore);
    getrusage(RUSAGE_CHILDREN, &childrenBefore);
    QElapsedTimer timer;
    timer.start();
    const bool ok = work();
    const double ms = timer.nsecsElapsed() / 1e6;
    rusage selfAfter {}, childrenAfter {};
    getrusage(RUSAGE_SELF, &selfAfter);
    getrusage(RUSAGE_CHILDREN, &childrenAfter);
    RunUsage usage;
    usage.ms = ok ? ms : -1;
    usage.cpuMs = usageMs(selfAfter) - usageMs(selfBefore) + usageMs(childrenAfter) - usageMs(childrenBefore);
    usage.peakMiB = peakResidentMiB();
    usage.heldAtStartMiB = heldAtStartMiB;
    return usage;
}

// A command run to its end under GNU time: its processor time with that of
// every process it waited for, and the largest peak resident memory among
// them (the kernel keeps the highest of a process and its reaped children).
// A command whose steps run one after another (a && b && c) peaks at its
// largest step. GNU time stands between this process and the command
// because a process started straight from here would carry this process's
// high-water mark: the kernel keeps it across the new program's start.
inline RunUsage ofCommand(const QString& program, const QStringList& arguments)
{
    QTemporaryFile report;
    if (!report.open())
        return {};
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = spawnCommand(QStringList { QStringLiteral("/usr/bin/time"), QStringLiteral("--quiet"), QStringLiteral("-f"),
                                       QStringLiteral("%U %S %M"), QStringLiteral("-o"), report.fileName(), QStringLiteral("--"), program }
        + arguments);
    if (pid < 0)
        return {};
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return {};
    }
    RunUsage run;
    run.ms = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? timer.nsecsElapsed() / 1e6 : -1;
    // User and system seconds, and the peak in KiB.
    const QList<QByteArray> figures = report.readAll().trimmed().split(' ');
    if (figures.size() != 3)
        return {};
    run.cpuMs = (figures.at(0).toDouble() + figures.at(1).toDouble()) * 1e3;
    run.peakMiB = figures.at(2).toDouble() / 1024.0;
    return run;
}

// The processes of a program's tree, for its use over one stretch of its
// life: the processor time every process of the tree took meanwhile (those
// gone by the end, and their threads, are left out), and the sum of their
// peak resident memory over the stretch (each process's high-water mark
// starts again at the stretch's start).
class TreeStretch {
public:
    explicit TreeStretch(qint64 root)
        : m_root(root)
    {
        for (const qint64 pid : processTree(root)) {
            resetPeakResident(QString::number(pid));
            m_cpuBefore.insert(pid, processCpuMs(pid));
            m_heldAtStartMiB += double(peakResidentKiB(pid_t(pid))) / 1024.0;
        }
    }

    // The sum of the tree's resident memory at the stretch's start (each
    // process's high-water mark starts there).
    double heldAtStartMiB() const { return m_heldAtStartMiB; }

    // What the tree used from the start of the stretch until now.
    TreeUsage sinceStart() const
    {
        TreeUsage usage;
        for (const qint64 pid : processTree(m_root)) {
            if (statFields(pid).isEmpty())
                continue;
            usage.cpuMs += processCpuMs(pid) - m_cpuBefore.value(pid, 0);
            usage.peakMiB += double(peakResidentKiB(pid_t(pid))) / 1024.0;
            ++usage.processes;
        }
        return usage;
    }

private:
    qint64 m_root;
    QMap<qint64, double> m_cpuBefore;
    double m_heldAtStartMiB = 0;
};

// Wall time, processor time and peak memory of both sides, run pair by pair
// in alternating order.
class SideBySideUsage {
public:
    SideBySideUsage(const std::string& title, const std::string& oursName, const std::string& referenceName)
        : m_wall(title, oursName, referenceName)
        , m_cpu(title + ": processor time of every process involved", oursName, referenceName)
        , m_peak(title + ": peak memory added over the start (a command's: its whole peak)", oursName, referenceName, "MiB")
    {
    }

    void runPairs(int pairs, const std::function<RunUsage()>& ours, const std::function<RunUsage()>& reference)
    {
        m_wall.runPairs(
            pairs, [&] { return add(ours(), true); }, [&] { return add(reference(), false); });
    }

    void print() const
    {
        m_wall.print();
        m_cpu.print();
        m_peak.print();
        if (m_oursHeldAtStartMiB > 0)
            std::printf("  (ours held up to %.2f MiB at a run's start, which its peak memory above leaves out)\n", m_oursHeldAtStartMiB);
    }

    int failures() const { return m_wall.failures(); }

private:
    double add(const RunUsage& run, bool ours)
    {
        const double cpu = run.ms < 0 ? -1 : run.cpuMs;
        const double peak = run.ms < 0 ? -1 : run.peakMiB - run.heldAtStartMiB;
        ours ? m_cpu.addOurs(cpu) : m_cpu.addReference(cpu);
        ours ? m_peak.addOurs(peak) : m_peak.addReference(peak);
        if (ours)
            m_oursHeldAtStartMiB = std::max(m_oursHeldAtStartMiB, run.heldAtStartMiB);
        return run.ms;
    }

    SideBySide m_wall;
    SideBySide m_cpu;
    SideBySide m_peak;
    double m_oursHeldAtStartMiB = 0;
};

} // namespace bench
