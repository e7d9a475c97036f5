#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <utility>

// Runs `call` on the thread of `context`: at once when the caller is already
// there, otherwise queued to it, returning without waiting. The notification
// hosts use it so that workers can report through them.
template <typename Call> void runOnOwnThread(QObject* context, Call call)
{
    if (QThread::currentThread() == context->thread())
        call();
    else
        QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
}
