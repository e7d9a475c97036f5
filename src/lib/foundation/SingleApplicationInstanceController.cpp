#include "foundation/SingleApplicationInstanceController.h"

#include "foundation/SemaphoreWaitingThread.h"
#include "foundation/UserIpcChannel.h"

#include <QDebug>
#include <QMetaMethod>
#include <QUrl>

#include <cstring>
#include <utility>

namespace {

// Room at the end of the segment that records never use.
constexpr int RESERVED_TAIL = 10;
constexpr int MAX_TEXT_BYTES = 65535;

quint16 lengthAt(const uchar* p) { return static_cast<quint16>(p[0] | (p[1] << 8)); }

void putLength(uchar* p, quint16 length)
{
    p[0] = static_cast<uchar>(length & 0xff);
    p[1] = static_cast<uchar>(length >> 8);
}

} // namespace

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
        m_waitingThread = new SemaphoreWaitingThread(m_channel.get(), this);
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
    if (m_waitingThread != nullptr)
        m_waitingThread->stop();
}

bool SingleApplicationInstanceController::sendMessageToMasterInstance(const QString& text)
{
    qInfo() << "Send message to master instance" << describeMessageForLog(text);

    const QByteArray bytes = text.toUtf8();
    if (bytes.size() > MAX_TEXT_BYTES)
        return false;

    QByteArray record(bytes.size() + 4, '\0');
    uchar* out = reinterpret_cast<uchar*>(record.data());
    putLength(out, static_cast<quint16>(bytes.size()));
    memcpy(out + 2, bytes.constData(), static_cast<size_t>(bytes.size()));
    putLength(out + 2 + bytes.size(), 0);

    if (m_master || !m_channel || !m_channel->lock())
        return false;
    uchar* const start = m_channel->data();
    const qptrdiff size = m_channel->size();
    qptrdiff at = 0;
    while (at <= size - 12 && lengthAt(start + at) != 0)
        at += 2 + lengthAt(start + at);
    if (at > size - 12 || at + record.size() > size - RESERVED_TAIL) {
        m_channel->unlock();
        return false;
    }
    memcpy(start + at, record.constData(), static_cast<size_t>(record.size()));
    m_channel->unlock();
    return m_channel->wake();
}

void SingleApplicationInstanceController::checkForMessage()
{
    QStringList messages;
    if (!m_master || !m_channel || !m_channel->lock())
        return;
    uchar* const start = m_channel->data();
    const qptrdiff size = m_channel->size();
    qptrdiff at = 0;
    while (at <= size - 12 && lengthAt(start + at) != 0 && at + 2 + lengthAt(start + at) <= size - RESERVED_TAIL) {
        const quint16 length = lengthAt(start + at);
        messages.append(QString::fromUtf8(reinterpret_cast<const char*>(start + at + 2), length));
        at += 2 + length;
    }
    putLength(start, 0);
    m_channel->unlock();

    m_undelivered += messages;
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
    const QStringList messages = std::exchange(m_undelivered, {});
    emit messageAvailable(messages);
}

QString SingleApplicationInstanceController::describeMessageForLog(const QString& text)
{
    const int space = text.indexOf(QLatin1Char(' '));
    const QString prefix = space >= 0 ? text.left(space + 1) : QString();
    const QString rest = space >= 0 ? text.mid(space + 1) : text;
    if (rest.isEmpty())
        return prefix;
    // Command-line options are the program's own; their values may be paths.
    if (rest.startsWith(QLatin1Char('-')))
        return prefix + rest.section(QLatin1Char('='), 0, 0);
    const QUrl url(rest, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty())
        return prefix + url.scheme() + QStringLiteral("://") + url.host();
    return prefix + QStringLiteral("<%1 characters>").arg(rest.size());
}
