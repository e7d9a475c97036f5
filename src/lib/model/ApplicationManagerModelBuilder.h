#pragma once

#include "feeds/RemoteFeedItem.h"
#include "feeds/RemotePatchItem.h"
#include "inventory/LocalFeedItem.h"
#include "model/RemoteTypeScan.h"
#include "toolconfig/Project.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>

class ApplicationManagerModel;
class ApplicationManagerModelLocalEntry;
class ChannelSettings;
class LocalApplicationsHistoryHolder;
class SettingsManager;
class SettingsModelSectionProvider;

// Makes a whole new model from the feeds, the installed and detected builds,
// the recent projects, each channel's settings and history and the settings
// sections. Keeps no model; several builds may run at once on workers.
//
// What a build took from each application type's feed items alone (its
// RemoteTypeScan) is kept for the next build, which scans again only the
// types whose items changed or whose offered builds expired: a check for
// updates mostly changes one tool of thousands of builds. The rest of the
// model is made anew each time, so the model is the one a whole scan gives.
//
// Channels whose settings still hold the tracker of active builds of older
// versions have it moved into their history, each exactly once: under the
// mutex the stored settings are read again and a channel is migrated only
// while they still hold the tracker, so overlapping builds never migrate a
// channel twice.
class ApplicationManagerModelBuilder {
public:
    // WholeFeed scans the whole feed in one pass every time and keeps
    // nothing: the model a reusing builder must give.
    enum class RemoteScan { ReuseUnchangedTypes, WholeFeed };

    ApplicationManagerModelBuilder(SettingsManager* settingsManager, ChannelSettings* channelSettings,
        LocalApplicationsHistoryHolder* historyHolder, RemoteScan remoteScan = RemoteScan::ReuseUnchangedTypes);
    virtual ~ApplicationManagerModelBuilder() = default;

    // Never fails: a channel whose settings cannot be read or a section that
    // cannot be made is logged and left at its defaults. allDetectedItems is
    // the detected list before the application filter, for the open items.
    virtual ApplicationManagerModel buildModel(const QList<RemoteFeedItem>& remoteItems, const QList<RemotePatchItem>& patches,
        const QList<LocalFeedItem>& installedItems, const QList<LocalFeedItem>& detectedItems, const QList<LocalFeedItem>& allDetectedItems,
        const QList<Project>& projects, const QList<SettingsModelSectionProvider*>& providers);

private:
    // Offers the remote items to the entries as a whole scan does, taking
    // the scans of unchanged types from the last build. Answers the first expiry.
    QDateTime scanRemoteItemsByType(const QList<RemoteFeedItem>& remoteItems, QList<ApplicationManagerModelLocalEntry>& localEntries,
        QList<ApplicationManagerModelRemoteEntry>& remoteEntries);
    QHash<QString, RemoteTypeScan> typeScans(const QHash<QString, QList<RemoteFeedItem>>& itemsByType, const QDateTime& now);

    SettingsManager* const m_settingsManager;
    ChannelSettings* const m_channelSettings;
    LocalApplicationsHistoryHolder* const m_historyHolder;
    QMutex m_migrationMutex;
    const RemoteScan m_remoteScan;
    QMutex m_typeScansMutex;
    QHash<QString, RemoteTypeScan> m_typeScans;
};
