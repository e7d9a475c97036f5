#pragma once

#include "feeds/RemoteFeedItem.h"
#include "feeds/RemotePatchItem.h"
#include "inventory/LocalFeedItem.h"
#include "toolconfig/Project.h"

#include <QList>
#include <QMutex>

class ApplicationManagerModel;
class ChannelSettings;
class LocalApplicationsHistoryHolder;
class SettingsManager;
class SettingsModelSectionProvider;

// Makes a whole new model from the feeds, the installed and detected builds,
// the recent projects, each channel's settings and history and the settings
// sections. Keeps no model; several builds may run at once on workers.
//
// Channels whose settings still hold the tracker of active builds of older
// versions have it moved into their history, each exactly once: under the
// mutex the stored settings are read again and a channel is migrated only
// while they still hold the tracker, so overlapping builds never migrate a
// channel twice.
class ApplicationManagerModelBuilder {
public:
    ApplicationManagerModelBuilder(
        SettingsManager* settingsManager, ChannelSettings* channelSettings, LocalApplicationsHistoryHolder* historyHolder);
    virtual ~ApplicationManagerModelBuilder() = default;

    // Never fails: a channel whose settings cannot be read or a section that
    // cannot be made is logged and left at its defaults. allDetectedItems is
    // the detected list before the application filter, for the open items.
    virtual ApplicationManagerModel buildModel(const QList<RemoteFeedItem>& remoteItems, const QList<RemotePatchItem>& patches,
        const QList<LocalFeedItem>& installedItems, const QList<LocalFeedItem>& detectedItems, const QList<LocalFeedItem>& allDetectedItems,
        const QList<Project>& projects, const QList<SettingsModelSectionProvider*>& providers);

private:
    SettingsManager* const m_settingsManager;
    ChannelSettings* const m_channelSettings;
    LocalApplicationsHistoryHolder* const m_historyHolder;
    QMutex m_migrationMutex;
};
