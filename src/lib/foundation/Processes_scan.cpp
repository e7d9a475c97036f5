#include "foundation/Processes.h"

#include "foundation/OS.h"
#include "foundation/TextDecoding.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

bool grepCommandOutput(const QString& command, const QStringList& arguments, const QStringList& needles)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(QStringLiteral("/bin"));
    process.start(command, arguments);
    process.waitForFinished(10000);
    const QString output = fromUtf8UpToNul(process.readAll());
    // Other processes' command lines may carry secrets: only the size is logged.
    qDebug() << command << "returned: " << output.size() << "characters";
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(-1);
    }
    for (const QString& needle : needles) {
        if (!needle.isEmpty() && output.contains(needle))
            return true;
    }
    return false;
}

} // namespace

bool Processes::scanProcPidCwd(const QStringList& paths)
{
    if (!OS::isLinux)
        return false;
    qDebug() << "Looking for" << paths;
    const QDir proc(QStringLiteral("/proc"));
    const QStringList entries = proc.entryList();
    for (const QString& entry : entries) {
        const QString entryPath = proc.filePath(entry);
        const QString workingDirectory = QFile::symLinkTarget(entryPath + QStringLiteral("/cwd"));
        if (!workingDirectory.isEmpty()) {
            for (const QString& path : paths) {
                if (workingDirectory.startsWith(path)) {
                    qDebug() << "Process" << entry << "Working dir" << workingDirectory;
                    return true;
                }
            }
        }
        QFile cmdline(entryPath + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly)) {
            const QString commandLine = QString::fromUtf8(cmdline.readAll().replace('\0', ' '));
            cmdline.close();
            for (const QString& path : paths) {
                if (commandLine.contains(path)) {
                    // The rest of the command line may carry secrets: only the matched path is logged.
                    qDebug() << "Process" << entry << "commandLine line"
                             << "contains" << path;
                    return true;
                }
            }
        }
    }
    return false;
}

bool Processes::scanForProcessesFromPath(const QStringList& paths)
{
    if (!OS::isMac)
        return false;
    qDebug() << "Looking for: " << paths;
    return grepCommandOutput(
        QStringLiteral("/bin/ps"), { QStringLiteral("axwww"), QStringLiteral("-o"), QStringLiteral("pid,command") }, paths);
}
