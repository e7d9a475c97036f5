#include "InternalCommandLineOptionsHandler.h"

#include "feeds/RemoteApplications.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

void InternalCommandLineOptionsHandler::handle(RemoteApplications* remoteApplications, QApplication* application)
{
    Q_UNUSED(application);
    QFile output;
    // Standard output stays open when the file is closed.
    output.open(stdout, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
    const int code = dump(remoteApplications, &output);
    output.close();
    QCoreApplication::exit(code);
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
