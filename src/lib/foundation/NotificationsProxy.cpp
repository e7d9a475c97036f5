/*
 * Passes messages to the current host on the thread this object lives in. The show methods wrap
 * their arguments in a callable, which forward runs at once or queues. While no host is set, calls
 * are dropped.
 */
#include "foundation/NotificationsProxy.h"

#include <QThread>

NotificationsProxy::NotificationsProxy(QObject* parent)
    : QObject(parent)
{
}

void NotificationsProxy::setHost(Notifications* host) { m_host = host; }

void NotificationsProxy::showInfoMessage(const QString& text)
{
    forward([text](Notifications* host) { host->showInfoMessage(text); });
}

void NotificationsProxy::showErrorMessage(const QString& text)
{
    forward([text](Notifications* host) { host->showErrorMessage(text); });
}

void NotificationsProxy::showWindow()
{
    forward([](Notifications* host) { host->showWindow(); });
}

void NotificationsProxy::forward(const std::function<void(Notifications*)>& call)
{
    // The callable is captured by value because a queued delivery runs after forward has returned.
    auto deliver = [this, call] {
        // The host is read when the call runs, so a queued call reaches a host set meanwhile.
        if (m_host)
            call(m_host);
    };
    if (QThread::currentThread() == thread())
        deliver();
    else
        QMetaObject::invokeMethod(this, deliver, Qt::QueuedConnection);
}
