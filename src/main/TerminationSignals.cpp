/*
 * Carries termination signals from the handler into Qt's event loop. The handler may call only
 * async-signal-safe functions, so it writes one byte to a pipe; the notifier on the read end then
 * wakes the object's thread, which emits the signal. The pipe and the "ending" flag are global
 * because a handler receives no object.
 */
#include "TerminationSignals.h"

#include <QDebug>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int HANDLED[] = { SIGTERM, SIGINT, SIGHUP };

int pipeEnds[2] = { -1, -1 };
// Lock-free, so that the handler may read and set it.
std::atomic<bool> ending { false };

void onSignal(int signalNumber)
{
    // exchange returns the old value, so the first signal goes on to the pipe and a second one
    // leaves at once, with status 130 for SIGINT (128 + 2). _exit runs no destructors or exit
    // handlers.
    if (ending.exchange(true))
        _exit(128 + signalNumber);
    // write may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a request; nothing is lost.
    [[maybe_unused]] const ssize_t written = write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}

void installHandlers()
{
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : HANDLED)
        sigaction(signalNumber, &action, nullptr);
}

void restoreDefaults()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : HANDLED)
        sigaction(signalNumber, &action, nullptr);
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    // Non-blocking ends keep the handler from stalling on a full pipe and let the loop in
    // readPending stop at an empty one.
    if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning() << "No pipe for termination signals:" << strerror(errno);
        return;
    }
    ending = false;
    m_notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);
    // Installed last, since a signal may arrive at once and needs the pipe.
    installHandlers();
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    // The handlers go before the pipe closes, or a late signal would write to a closed descriptor.
    restoreDefaults();
    delete m_notifier;
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void TerminationSignals::markEnding() { ending = true; }

QString TerminationSignals::name(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signalNumber);
    }
}

void TerminationSignals::readPending()
{
    unsigned char byte = 0;
    while (read(pipeEnds[0], &byte, 1) == 1)
        emit received(byte);
}
