#include "RendererSandbox.h"

#include <QDebug>

#include <cerrno>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The engine's namespace sandbox asks for these in its zygote; a child tries
// the same, so that a refusal shows before the engine would fail at start.
bool namespacesAvailable()
{
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
        _exit(unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

RendererSandbox RendererSandbox::decide()
{
    RendererSandbox sandbox;
    if (geteuid() == 0) {
        sandbox.enabled = false;
        sandbox.reason = QStringLiteral("the program runs as root");
    } else if (!qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        sandbox.enabled = false;
        sandbox.reason = QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX is set");
    } else if (!namespacesAvailable()) {
        sandbox.enabled = false;
        sandbox.reason = QStringLiteral("this system gives no user namespaces, which the engine's sandbox needs");
    }
    return sandbox;
}

void RendererSandbox::log() const
{
    if (enabled)
        qInfo() << "The renderer sandbox is on";
    else
        qWarning().noquote() << "The renderer sandbox is off:" << reason;
}
