/*
 * Starts the running test program again under dbus-run-session, with home and runtime folders in a
 * temporary directory, and returns its exit code and merged output. runTest sets the variable that
 * isChild reads, so one test body can tell whether it is the parent or the child. The folders last
 * only as long as the runTest call.
 */
#include "support/PrivateSessionBus.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

// The tests' session bus: it starts nothing on demand, every name must be
// owned by a process already running.
const char* const BUS_CONFIG = AMBREL_SOURCE_DIR "/tests/support/session-bus.conf";

} // namespace

bool PrivateSessionBus::isChild(const char* childVariable) { return qgetenv(childVariable) == "1"; }

PrivateSessionBus::Outcome PrivateSessionBus::runTest(
    const QString& testName, const char* childVariable, const QString& prelude, int timeoutMs)
{
    Outcome outcome;
    QTemporaryDir folder;
    QDir().mkpath(folder.filePath(QStringLiteral("home")));
    QDir().mkpath(folder.filePath(QStringLiteral("runtime")));
    QFile::setPermissions(folder.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("HOME"), folder.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("home/.local/share")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("home/.config")));
    // A keyring started here finds its control socket in the runtime folder:
    // never the one of a keyring the user's desktop runs.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.filePath(QStringLiteral("runtime")));
    // The inherited address would lead to the caller's bus; dbus-run-session sets the new one for
    // the shell it starts.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // With "sh -c", the first argument after the script becomes $0, here the program's path, and
    // the rest "$@": testName "A.b" ends in running the program with --gtest_filter=A.b. Through
    // exec the test takes the shell's place, so its exit code is the shell's.
    const QString script = prelude + QStringLiteral("\nexec \"$0\" \"$@\"");
    child.start(QStringLiteral("dbus-run-session"),
        { QStringLiteral("--config-file=") + QString::fromUtf8(BUS_CONFIG), QStringLiteral("--"), QStringLiteral("sh"),
            QStringLiteral("-c"), script, QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=") + testName });
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        child.waitForFinished(5000);
        outcome.output = child.readAll() + "\n(timed out)";
        // exitCode still holds its initial -1, so this cannot pass for a success.
        return outcome;
    }
    outcome.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    outcome.output = child.readAll();
    return outcome;
}
