/*
 * Settles in the constructor whether this process is the first instance, then carries texts from
 * later processes to it. A later process posts through the channel. In the first one, the waiting
 * thread's signal leads to checkForMessage, which drains the channel into m_undelivered, and
 * deliverUndelivered emits the texts once messageAvailable has a receiver. Without a usable
 * channel m_channel is null, so sending and reading test it first.
 */
#include "foundation/SingleApplicationInstanceController.h"

#include "foundation/SemaphoreWaitingThread.h"
#include "foundation/UserIpcChannel.h"

#include <QDebug>
#include <QMetaMethod>
#include <QUrl>

#include <utility>

SingleApplicationInstanceController::SingleApplicationInstanceController(const QString& key, QObject* parent)
    : QObject(parent)
    , m_channel(std::make_unique<UserIpcChannel>(key, SEGMENT_SIZE))
{
    switch (m_channel->role()) {
    case UserIpcChannel::Role::LATER:
        m_master = false;
        return;
    case UserIpcChannel::Role::FIRST:
        m_master = true;
        if (m_channel->usesFifo())
            qWarning().noquote() << "The single-instance channel cannot use System V IPC (" + m_channel->problem()
                    + "): later starts reach this instance through a fifo";
        m_waitingThread = new SemaphoreWaitingThread(m_channel.get(), this);
        // Queued, so the channel is read from the event loop of this object's thread and
        // m_undelivered needs no lock.
        connect(m_waitingThread, &SemaphoreWaitingThread::semaphoreAcquired, this, &SingleApplicationInstanceController::checkForMessage,
            Qt::QueuedConnection);
        if (!m_waitingThread->start())
            qWarning() << "No thread to wait for later starts: their arguments will not reach this instance";
        return;
    case UserIpcChannel::Role::UNUSABLE:
        m_master = true;
        qWarning().noquote() << "The single-instance guard cannot be used (" + m_channel->problem()
                + "): starting as the first instance, without receiving the arguments of later starts";
        m_channel.reset();
        return;
    }
}

SingleApplicationInstanceController::~SingleApplicationInstanceController()
{
    // The thread was given a raw pointer to the channel and, as a child object, is deleted only
    // after the members, so it must stop before m_channel goes.
    if (m_waitingThread != nullptr)
        m_waitingThread->stop();
}

bool SingleApplicationInstanceController::sendMessageToMasterInstance(const QString& text)
{
    qInfo() << "Send message to master instance" << describeMessageForLog(text);
    // The same limit whichever way the channel goes.
    const QByteArray bytes = text.toUtf8();
    // Counted in UTF-8 bytes, not characters: the limit is 10240 - 14 = 10226, so 5113 two-byte
    // letters pass and 5114 do not.
    if (m_master || !m_channel || bytes.size() > MAX_MESSAGE_BYTES)
        return false;
    return m_channel->post(bytes);
}

void SingleApplicationInstanceController::checkForMessage()
{
    if (!m_master || !m_channel)
        return;
    for (const QByteArray& record : m_channel->take())
        m_undelivered.append(QString::fromUtf8(record));
    deliverUndelivered();
}

void SingleApplicationInstanceController::connectNotify(const QMetaMethod& signal)
{
    // Announced on a later turn, when the connection is complete.
    if (signal == QMetaMethod::fromSignal(&SingleApplicationInstanceController::messageAvailable) && !m_undelivered.isEmpty())
        QMetaObject::invokeMethod(this, &SingleApplicationInstanceController::deliverUndelivered, Qt::QueuedConnection);
}

void SingleApplicationInstanceController::deliverUndelivered()
{
    if (m_undelivered.isEmpty() || !isSignalConnected(QMetaMethod::fromSignal(&SingleApplicationInstanceController::messageAvailable)))
        return;
    // Emptied before the emit, so a slot that leads back here does not announce the same texts
    // twice.
    const QStringList messages = std::exchange(m_undelivered, {});
    emit messageAvailable(messages);
}

QString SingleApplicationInstanceController::describeMessageForLog(const QString& text)
{
    // Only the first space splits: "x --path=/tmp/a" is logged as "x --path", and "x abc" as "x <3
    // characters>".
    const int space = text.indexOf(QLatin1Char(' '));
    const QString prefix = space >= 0 ? text.left(space + 1) : QString();
    const QString rest = space >= 0 ? text.mid(space + 1) : text;
    if (rest.isEmpty())
        return prefix;
    // Command-line options are the program's own; their values may be paths.
    if (rest.startsWith(QLatin1Char('-')))
        return prefix + rest.section(QLatin1Char('='), 0, 0);
    const QUrl url(rest, QUrl::StrictMode);
    // A relative path also parses as a valid URL, hence the scheme test.
    if (url.isValid() && !url.scheme().isEmpty())
        return prefix + url.scheme() + QStringLiteral("://") + url.host();
    return prefix + QStringLiteral("<%1 characters>").arg(rest.size());
}
