#pragma once

#include "foundation/Result.h"
#include "inventory/LocalFeedItem.h"

#include <QList>
#include <QObject>

class RemoteApplicationsAccess;

// The tools of the maker that the user installed without the program, found
// afresh on every call with the scanner of the running system.
class DetectedApplicationsFeed : public QObject {
    Q_OBJECT
public:
    DetectedApplicationsFeed(RemoteApplicationsAccess* remoteApplications, QObject* parent = nullptr);

    // Never fails; blocks for the whole scan, so callers run it on workers.
    Result<QList<LocalFeedItem>> detectedItems();

private:
    RemoteApplicationsAccess* const m_remoteApplications;
};
