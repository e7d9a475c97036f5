#pragma once

#include "inventory/LocalFeedItem.h"
#include "model/ApplicationManagerModelLocalEntry.h"
#include "model/ApplicationManagerModelPageJson.h"
#include "model/ApplicationManagerModelProjectEntry.h"
#include "model/ApplicationManagerModelRemoteEntry.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

#include <optional>

class ApplicationManagerDiskSize;
class ApplicationPendingActions;

// The one picture of the user's tools the page shows and every tool operation
// works on: local entries (installed and detected channels), remote entries
// (what the feeds offer) and project entries. The builder makes a new model
// on every rebuild; a model never changes afterwards, and copies are cheap
// and independent, so any thread may use its own copy without locking. The
// page's objects of its entries are made once per model: by the rebuild
// (preparePageJson), or else on first use, and shared by the model's copies.
class ApplicationManagerModel {
public:
    ApplicationManagerModel() = default;
    // firstExpiry: when the first build the model offers expires (invalid
    // when none does): from then on a rebuild offers less.
    ApplicationManagerModel(const QList<ApplicationManagerModelLocalEntry>& localEntries,
        const QList<ApplicationManagerModelRemoteEntry>& remoteEntries, const QList<ApplicationManagerModelProjectEntry>& projectEntries,
        const QDateTime& firstExpiry = QDateTime());

    QList<ApplicationManagerModelLocalEntry> getLocalEntries() const { return m_localEntries; }
    QList<ApplicationManagerModelRemoteEntry> getRemoteEntries() const { return m_remoteEntries; }
    QList<ApplicationManagerModelProjectEntry> getProjectEntries() const { return m_projectEntries; }
    QList<LocalFeedItem> getLocalItems() const;
    QDateTime firstExpiry() const { return m_firstExpiry; }

    // Lookups return the first match in model order.
    std::optional<ApplicationManagerModelLocalEntry> findLocalEntry(const QString& applicationType, const QString& channelId) const;
    std::optional<ApplicationManagerModelLocalEntry> findLocalEntry(const QJsonObject& tool) const;
    std::optional<ApplicationManagerModelRemoteEntry> findRemoteEntry(const QJsonObject& tool) const;
    std::optional<ApplicationManagerModelProjectEntry> findProjectEntry(const QJsonObject& project) const;

    // Channels with an update, counted without skipped builds.
    int getDefaultUpdatesCount() const;
    // The page model object with its seven keys. Either argument may be null
    // (no progress members; the old builds' size then reads as zero).
    QJsonObject toJSON(ApplicationPendingActions* pendingActions, ApplicationManagerDiskSize* diskSize) const;
    // The same object as compact JSON text.
    QByteArray toJsonText(ApplicationPendingActions* pendingActions, ApplicationManagerDiskSize* diskSize) const;
    // The same text in the parts the page is sent changes by.
    PageModelParts toParts(ApplicationPendingActions* pendingActions, ApplicationManagerDiskSize* diskSize) const;
    // Makes the page objects now, taking over from `previous` (the model
    // this one replaces) the objects and texts of the entries the page shows
    // the same in both. Nothing when they are made already.
    void preparePageJson(const ApplicationManagerModel& previous) const;

private:
    class PageJsonSlot;
    const ApplicationManagerModelPageJson& pageJson() const;

    QList<ApplicationManagerModelLocalEntry> m_localEntries;
    QList<ApplicationManagerModelRemoteEntry> m_remoteEntries;
    QList<ApplicationManagerModelProjectEntry> m_projectEntries;
    QDateTime m_firstExpiry;
    // Null only in an empty model made by the default constructor.
    QSharedPointer<const PageJsonSlot> m_pageJson;
};

Q_DECLARE_METATYPE(ApplicationManagerModel)
