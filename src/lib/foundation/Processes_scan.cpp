#include "foundation/Processes.h"

#include "foundation/BoundedFileReads.h"
#include "foundation/OS.h"
#include "foundation/TextDecoding.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

// How long one process's command line may take to read.
constexpr int COMMAND_LINE_BOUND_MS = 250;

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
    // First what needs nothing of a process's memory: its working directory
    // and its executable, links that never wait.
    QStringList commandLines;
    for (const QString& entry : entries) {
        const QString entryPath = proc.filePath(entry);
        for (const char* link : { "cwd", "exe" }) {
            const QString target = QFile::symLinkTarget(entryPath + QLatin1Char('/') + QLatin1String(link));
            if (target.isEmpty())
                continue;
            for (const QString& path : paths) {
                if (target.startsWith(path)) {
                    qDebug() << "Process" << entry << (qstrcmp(link, "cwd") == 0 ? "Working dir" : "Executable") << target;
                    return true;
                }
            }
        }
        commandLines.append(entryPath + QStringLiteral("/cmdline"));
    }
    // A command line is read from the process's memory, which waits while
    // the process holds its memory lock: each read has a bound, and a
    // process whose command line does not come within it is passed over.
    const QVector<std::optional<QByteArray>> read = BoundedFileReads::read(commandLines, COMMAND_LINE_BOUND_MS);
    for (int i = 0; i < read.size(); ++i) {
        if (!read.at(i).has_value())
            continue;
        const QString commandLine = QString::fromUtf8(QByteArray(*read.at(i)).replace('\0', ' '));
        for (const QString& path : paths) {
            if (commandLine.contains(path)) {
                // The rest of the command line may carry secrets: only the matched path is logged.
                qDebug() << "Process" << entries.at(i) << "commandLine line"
                         << "contains" << path;
                return true;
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
