#pragma once

#include "feeds/RemoteFeedItem.h"
#include "installed/LocalFeedItem.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>

class ApplicationManagerDiskSize;
class ApplicationManagerModelLocalEntry;
class ApplicationManagerModelProjectEntry;
class ApplicationManagerModelRemoteEntry;
class ApplicationPendingActions;

// The page objects of one model's entries, made once with the model: a model
// never changes, so each request only lays the live parts over them (the
// progress of running actions and the old builds' size) instead of making
// every entry's object again.
class ApplicationManagerModelPageJson {
public:
    ApplicationManagerModelPageJson(const QList<ApplicationManagerModelLocalEntry>& localEntries,
        const QList<ApplicationManagerModelRemoteEntry>& remoteEntries, const QList<ApplicationManagerModelProjectEntry>& projectEntries);

    int defaultUpdatesCount() const { return m_defaultUpdatesCount; }
    // Either argument may be null: no progress members, a zero size.
    QJsonObject toJSON(ApplicationPendingActions* pendingActions, ApplicationManagerDiskSize* diskSize) const;

private:
    // Entry objects without progress, beside the items whose progress they show.
    template <typename Item> struct Rows {
        QJsonArray objects;
        QList<Item> items;

        void append(const QJsonObject& object, const Item& item)
        {
            objects.append(object);
            items.append(item);
        }
        QJsonArray withProgress(ApplicationPendingActions* pendingActions) const;
    };

    int m_defaultUpdatesCount = 0;
    Rows<LocalFeedItem> m_local;
    Rows<LocalFeedItem> m_manual;
    Rows<RemoteFeedItem> m_remote;
    Rows<RemoteFeedItem> m_remoteOther;
    QJsonArray m_projects;
};
