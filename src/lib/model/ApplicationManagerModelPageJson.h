#pragma once

#include "feeds/RemoteFeedItem.h"
#include "installed/LocalFeedItem.h"
#include "model/JsonTextPieces.h"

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
    // toJSON's object as compact JSON text. The rows' texts are made once
    // with the model; only rows whose action runs are written again.
    QByteArray toJsonText(ApplicationPendingActions* pendingActions, ApplicationManagerDiskSize* diskSize) const;

private:
    // Entry objects and their texts without progress, beside the items whose
    // progress they show.
    template <typename Item> struct Rows {
        QJsonArray objects;
        QList<JsonTextPieces> texts;
        QList<Item> items;
        int textSize = 0;

        void append(const QJsonObject& object, const JsonTextPieces& text, const Item& item)
        {
            objects.append(object);
            texts.append(text);
            items.append(item);
            textSize += text.size() + 1;
        }
        QJsonArray withProgress(ApplicationPendingActions* pendingActions) const;
        void appendText(ApplicationPendingActions* pendingActions, QByteArray* text) const;
    };

    QJsonObject defaultUpdates(ApplicationPendingActions* pendingActions) const;
    static QJsonObject oldVersions(ApplicationPendingActions* pendingActions, ApplicationManagerDiskSize* diskSize);

    int m_defaultUpdatesCount = 0;
    Rows<LocalFeedItem> m_local;
    Rows<LocalFeedItem> m_manual;
    Rows<RemoteFeedItem> m_remote;
    Rows<RemoteFeedItem> m_remoteOther;
    QJsonArray m_projects;
    QByteArray m_projectsText;
};
