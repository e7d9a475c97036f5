/*
 * Asks python3 for its own sys.executable and keeps the answer in a function-local static, so the
 * lambda runs once, even with several threads calling.
 */
#include "PythonProgram.h"

#include <QFileInfo>
#include <QProcess>

QString pythonProgram()
{
    static const QString program = [] {
        const QString onPath = QStringLiteral("python3");
        QProcess python;
        python.start(onPath, { QStringLiteral("-c"), QStringLiteral("import sys; print(sys.executable)") });
        if (!python.waitForFinished(120000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
            python.kill();
            python.waitForFinished(5000);
            return onPath;
        }
        const QString executable = QString::fromLocal8Bit(python.readAllStandardOutput()).trimmed();
        const QFileInfo file(executable);
        // An empty or relative answer fails isAbsolute, and the plain "python3" is used instead.
        return file.isAbsolute() && file.isFile() && file.isExecutable() ? executable : onPath;
    }();
    return program;
}
