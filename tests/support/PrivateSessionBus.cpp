#include "support/PrivateSessionBus.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

// A session bus without the standard service folders: nothing is started on
// demand, every name must be owned by a process already running.
const char* const BUS_CONFIG = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

} // namespace

bool PrivateSessionBus::isChild(const char* childVariable) { return qgetenv(childVariable) == "1"; }

PrivateSessionBus::Outcome PrivateSessionBus::runTest(
    const QString& testName, const char* childVariable, const QString& prelude, int timeoutMs)
{
    Outcome outcome;
    QTemporaryDir folder;
    QFile config(folder.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly) || config.write(BUS_CONFIG) < 0)
        return outcome;
    config.close();
    QDir().mkpath(folder.filePath(QStringLiteral("home")));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("HOME"), folder.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("home/.local/share")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("home/.config")));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QString script = prelude + QStringLiteral("\nexec \"$0\" \"$@\"");
    child.start(QStringLiteral("dbus-run-session"),
        { QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script,
            QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=") + testName });
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        child.waitForFinished(5000);
        outcome.output = child.readAll() + "\n(timed out)";
        return outcome;
    }
    outcome.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    outcome.output = child.readAll();
    return outcome;
}
