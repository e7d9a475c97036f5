/*
 * Picks the scanner of the running system, gives it the products learnt from the current remote
 * feed and returns what it detects. Each call makes a new scanner, so no detected items carry
 * over; only the learnt products stay between calls, guarded by a mutex.
 */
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
    const KnownProducts products = productsOf(m_remoteApplications->getRemoteFeed());
    if (OS::isWindows) {
        DetectedApplicationsScannerWindows scanner;
        return scanner.start(products);
    }
    if (OS::isMac) {
        DetectedApplicationsScannerMac scanner;
        return scanner.start(products);
    }
    if (OS::isLinux) {
        DetectedApplicationsScannerLinux scanner;
        return scanner.start(products);
    }
    // On a system that is none of the three, the base scanner's empty scan() yields an empty list.
    DetectedApplicationsScanner scanner;
    return scanner.start(products);
}

KnownProducts DetectedApplicationsFeed::productsOf(const QList<RemoteFeedItem>& feed)
{
    QMutexLocker locker(&m_productsLock);
    // The stored feed list is never changed, only replaced, and every copy
    // of it shares its data; an equal list of other data is learnt again.
    const bool same = feed.size() == m_learntFrom.size() && (feed.isEmpty() || &feed.constFirst() == &m_learntFrom.constFirst());
    if (!same) {
        m_products = KnownProducts::learn(feed);
        m_learntFrom = feed;
    }
    // Copied out under the lock, so the long scan runs without it while another call may replace
    // m_products.
    return m_products;
}
