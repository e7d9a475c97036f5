/*
 * Collects what is still to be learned of a process that overran its time: thread stacks while it
 * runs, and the tail of its log either way.
 */
#include "HungProcess.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace {

QString threadStacks(qint64 pid)
{
    const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
    if (gdb.isEmpty())
        return QStringLiteral("(no gdb for the thread stacks)\n");
    QProcess debugger;
    debugger.setProcessChannelMode(QProcess::MergedChannels);
    debugger.start(gdb,
        { QStringLiteral("-p"), QString::number(pid), QStringLiteral("-batch"), QStringLiteral("-ex"),
            QStringLiteral("thread apply all bt 40") });
    // A debugger that hangs as well is killed after two minutes, and whatever it had printed is
    // still returned.
    if (!debugger.waitForFinished(120000)) {
        debugger.kill();
        debugger.waitForFinished();
    }
    return QString::fromLocal8Bit(debugger.readAll());
}

QString logEnd(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QString();
    const qint64 kept = 20000;
    // A log of 50000 bytes is read from byte 30000 on; a shorter one is read whole.
    if (file.size() > kept)
        file.seek(file.size() - kept);
    return QStringLiteral("--- log (end) ---\n") + QString::fromUtf8(file.readAll());
}

} // namespace

QString describeHungProcess(const QProcess& process, const QString& logFile)
{
    // A process that has ended has no threads to attach to.
    if (process.state() == QProcess::NotRunning)
        return logEnd(logFile);
    return QStringLiteral("--- threads of %1 ---\n").arg(process.program()) + threadStacks(process.processId()) + logEnd(logFile);
}
