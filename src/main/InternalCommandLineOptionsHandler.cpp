#include "InternalCommandLineOptionsHandler.h"

#include "feeds/RemoteApplications.h"
#include "foundation/WorkerThread.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>

void InternalCommandLineOptionsHandler::handle(RemoteApplications* remoteApplications, QApplication* application)
{
    Q_UNUSED(application);
    QFile output;
    // Standard output stays open when the file is closed.
    output.open(stdout, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
    const int code = dump(remoteApplications, &output);
    output.close();
    exitOnceWorkEnded(code);
}

// The dump's downloads leave their network manager (with the thread it
// runs its connections on) and their replies to deferred deletions, and a
// task may still run on a worker. The event loop goes on until they are
// gone, so that the process never ends while another thread still delivers
// events to objects that its end destroys.
void InternalCommandLineOptionsHandler::exitOnceWorkEnded(int code)
{
    QElapsedTimer waited;
    waited.start();
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(POLL_MS);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, code, waited] {
        const int running = WorkerThread::runningTasks();
        if (running > 0 && !waited.hasExpired(WORK_END_LIMIT_MS))
            return;
        if (running > 0)
            qWarning() << "Ending the feed dump with" << running << "tasks still running after" << WORK_END_LIMIT_MS << "ms";
        poll->stop();
        QCoreApplication::exit(code);
    });
    poll->start();
}

int InternalCommandLineOptionsHandler::dump(RemoteApplications* remoteApplications, QIODevice* output) const
{
    if (!remoteApplications->updateRemoteFeed(false).ok)
        return REFRESH_FAILED;
    const QList<RemoteFeedItem> items = remoteApplications->getRemoteFeed();
    if (items.size() < MINIMUM_ENTRIES)
        return FEED_INCOMPLETE;
    // Write errors are ignored: there is nobody left to tell.
    for (const RemoteFeedItem& item : items)
        output->write(QStringLiteral("%1 %2\n").arg(item.getPresentableFullNameAndVersion(), item.getDownloadUrl()).toUtf8());
    return DUMPED;
}
