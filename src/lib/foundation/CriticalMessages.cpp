/*
 * Keeps one process-wide presenter behind a mutex and passes each message to it, or to the log
 * while none is set.
 */
#include "foundation/CriticalMessages.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex presenterGuard;

CriticalMessages::Presenter& currentPresenter()
{
    static CriticalMessages::Presenter presenter;
    return presenter;
}

} // namespace

void CriticalMessages::setPresenter(Presenter presenter)
{
    QMutexLocker locker(&presenterGuard);
    currentPresenter() = std::move(presenter);
}

void CriticalMessages::show(const QString& title, const QString& text)
{
    // Called as a copy, outside the lock: a presenter may block for long or call setPresenter()
    // itself, which would deadlock on this non-recursive mutex.
    Presenter presenter;
    {
        QMutexLocker locker(&presenterGuard);
        presenter = currentPresenter();
    }
    if (presenter)
        presenter(title, text);
    else
        qCritical().noquote() << "Message not shown:" << title + QStringLiteral(": ") + text;
}
