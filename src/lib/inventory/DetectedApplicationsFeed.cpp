#include "inventory/DetectedApplicationsFeed.h"

#include "feeds/RemoteApplicationsAccess.h"
#include "foundation/OS.h"
#include "inventory/DetectedApplicationsScannerLinux.h"
#include "inventory/DetectedApplicationsScannerMac.h"
#include "inventory/DetectedApplicationsScannerWindows.h"

DetectedApplicationsFeed::DetectedApplicationsFeed(RemoteApplicationsAccess* remoteApplications, QObject* parent)
    : QObject(parent)
    , m_remoteApplications(remoteApplications)
{
}

Result<QList<LocalFeedItem>> DetectedApplicationsFeed::detectedItems()
{
    const QList<RemoteFeedItem> feed = m_remoteApplications->getRemoteFeed();
    if (OS::isWindows) {
        DetectedApplicationsScannerWindows scanner;
        return scanner.start(feed);
    }
    if (OS::isMac) {
        DetectedApplicationsScannerMac scanner;
        return scanner.start(feed);
    }
    if (OS::isLinux) {
        DetectedApplicationsScannerLinux scanner;
        return scanner.start(feed);
    }
    DetectedApplicationsScanner scanner;
    return scanner.start(feed);
}
