/*
 * Decides whether this process is the running instance for the user's home or a later start. It
 * first waits for a given process to end, then creates the controller under a key derived from the
 * home path. The first instance gets the controller back; a later one forwards its arguments as
 * messages, asks the application to quit and returns nullopt. ProgramArguments::keep() must have
 * run before, since the forwarded arguments are read from there.
 */
#include "SingleInstance.h"

#include "ProgramArguments.h"
#include "desktop/MacOSURLHandlerListener.h"
#include "foundation/CommandLine.h"
#include "foundation/Constants.h"
#include "foundation/Notifications.h"
#include "foundation/OS.h"
#include "foundation/Processes.h"
#include "foundation/SingleApplicationInstanceController.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>

#include <cstdio>

namespace {
// Every build that is to find the same running instance uses this value.
constexpr const char* APPLICATION_ID = "7F3C2A91-5B64-4E0D-9A18-C2E6D4B03F57";
constexpr qint32 WAIT_FOR_PID_TIMEOUT_MS = 20000;
} // namespace

// Both sides use this function: the later start for its error stream, the running program for its
// user. The sentence is therefore the same although only the length travels between them.
QString notHandedOverSentence(int length)
{
    // The limit covers the whole message, so the prefix takes its share and the address gets the
    // rest.
    const int longest = SingleApplicationInstanceController::MAX_MESSAGE_BYTES - OPEN_URL_MESSAGE_PREFIX.size();
    if (length > longest)
        return QStringLiteral("An address of %1 bytes was not opened: the running %2 takes addresses of up to %3 bytes from a later start.")
            .arg(length)
            .arg(Notifications::getDefaultTitle())
            .arg(longest);
    return QStringLiteral("An address of %1 bytes was not opened: the running %2 had no room for it. Try again in a moment.")
        .arg(length)
        .arg(Notifications::getDefaultTitle());
}

// The home path is part of the hash, so users with different homes get different keys and each can
// run an instance. The result is 32 hexadecimal digits, whatever the length of the path.
QString uniqueApplicationKey(const QString& homePath)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(QByteArray(APPLICATION_ID));
    hash.addData(homePath.toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}

std::optional<SingleApplicationInstanceController*> ensureSingleInstance(QApplication* app, CommandLine* commandLine)
{
    const qint64 pid = commandLine->getWaitForPid();
    // The wait comes before the controller exists, so that the process being waited for does not
    // count as the running instance. A failed or timed-out wait is only logged, and the check
    // below decides.
    if (pid > 0) {
        qInfo() << "Waiting for pid to exit: " << pid;
        const Result<void> waited = Processes::waitForPid(pid, WAIT_FOR_PID_TIMEOUT_MS, commandLine->isInstallMode());
        if (!waited.ok)
            qWarning() << "Error waiting for pid" << pid << ":" << waited.error;
    }

    const QString key = uniqueApplicationKey(QDir::homePath());
    qInfo() << "uniqueApplicationKey =" << key;
    auto* controller = new SingleApplicationInstanceController(key, app);
    if (controller->isMasterInstance()) {
        // macOS hands URLs of the program's scheme to the running program
        // as file-open events.
        if (OS::isMac)
            app->installEventFilter(new MacOSURLHandlerListener(controller, app));
        return controller;
    }

    qCritical() << "This is not master instance. Sending messages and exit";
    // The first entry is the program path: "program --x address" leaves "--x" and "address", and a
    // bare start leaves an empty list.
    const QStringList arguments = ProgramArguments::all().mid(1);
    for (const QString& argument : arguments) {
        // Options are sent without a prefix, as the receiver looks them up directly; everything
        // else is treated as an address.
        if (commandLine->canBeOption(argument)) {
            controller->sendMessageToMasterInstance(argument);
            continue;
        }
        const QString message = OPEN_URL_MESSAGE_PREFIX + argument;
        if (controller->sendMessageToMasterInstance(message))
            continue;
        // Said where the one who started it looks, and on the running program's page.
        const int length = argument.toUtf8().size();
        const QByteArray line = notHandedOverSentence(length).toLocal8Bit() + '\n';
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
        std::fflush(stderr);
        // The length alone fits where the address may have been too long.
        controller->sendMessageToMasterInstance(NOT_HANDED_OVER_MESSAGE_PREFIX + QString::number(length));
    }
    // Only a bare start asks for the window.
    if (arguments.isEmpty())
        controller->sendMessageToMasterInstance(ACTIVATE_MESSAGE_PREFIX);
    QCoreApplication::quit();
    return std::nullopt;
}
