/*
 * Runs an opening on a worker thread and queues its outcome back to this object's thread, where
 * tell() picks the page or a notification for a failure and then emits reported() either way.
 */
#include "OpeningReport.h"

#include "foundation/Notifications.h"
#include "foundation/WorkerThread.h"
#include "model/UIApiConnector.h"

#include <QMetaObject>

OpeningReport::OpeningReport(
    Notifications* notifications, UIApiConnector* connector, std::function<void(const QString&)> tellPage, QObject* parent)
    : QObject(parent)
    , m_notifications(notifications)
    , m_tellPage(std::move(tellPage))
{
    // The flag starts as false, so failures become notifications until the first onWindowShown,
    // and for good when there is no connector.
    if (!connector)
        return;
    connect(connector, &UIApiConnector::onWindowShown, this, [this] { m_windowShown = true; });
    connect(connector, &UIApiConnector::onWindowHidden, this, [this] { m_windowShown = false; });
}

void OpeningReport::open(const std::function<Result<void>()>& opening)
{
    // The report outlives the task (it lives as long as the program).
    WorkerThread::runInThread([this, opening] {
        const Result<void> opened = opening();
        const QString sentence = opened.ok ? QString() : opened.error;
        // Queued to this object's thread, so m_windowShown is read on the thread that the
        // connector's signals change it on and needs no lock.
        QMetaObject::invokeMethod(
            this, [this, sentence] { tell(sentence); }, Qt::QueuedConnection);
    });
}

void OpeningReport::tell(const QString& sentence)
{
    // The opener has logged what it tried (addresses without their queries).
    if (!sentence.isEmpty()) {
        if (m_windowShown && m_tellPage)
            m_tellPage(sentence);
        else
            m_notifications->showErrorMessage(sentence);
    }
    emit reported(sentence);
}
