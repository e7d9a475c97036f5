#pragma once

#include "feeds/RemoteFeedItem.h"
#include "inventory/LocalFeedItem.h"
#include "model/ApplicationManagerModelRemoteEntry.h"
#include "model/JsonTextPieces.h"
#include "model/PageModelParts.h"

#include <QHash>

#include <QJsonArray>
#include <QJsonObject>
#include <QList>

class ApplicationManagerDiskSize;
class ApplicationManagerModelLocalEntry;
class ApplicationManagerModelProjectEntry;
class ApplicationPendingActions;

// The page objects of one model's entries, made once per model: a model
// never changes, so each request only lays the live parts over them (the
// progress of running actions and the old builds' size) instead of making
// every entry's object again. An entry the page shows the same in the model
// before (`previous`, when given) takes over that model's object and text.
class ApplicationManagerModelPageJson {
public:
    ApplicationManagerModelPageJson(const QList<ApplicationManagerModelLocalEntry>& localEntries,
        const QList<ApplicationManagerModelRemoteEntry>& remoteEntries, const QList<ApplicationManagerModelProjectEntry>& projectEntries,
        const ApplicationManagerModelPageJson* previous = nullptr);

    int defaultUpdatesCount() const { return m_defaultUpdatesCount; }
    // Either argument may be null: no progress members, a zero size.
    QJsonObject toJSON(ApplicationPendingActions* pendingActions, ApplicationManagerDiskSize* diskSize) const;
    // toJSON's object as compact JSON text. The rows' texts are made once
    // with the model; only rows whose action runs are written again.
    QByteArray toJsonText(ApplicationPendingActions* pendingActions, ApplicationManagerDiskSize* diskSize) const;
    // The same text in the parts the page is sent changes by.
    PageModelParts toParts(ApplicationPendingActions* pendingActions, ApplicationManagerDiskSize* diskSize) const;

private:
    // Entry objects and their texts without progress, beside the items whose
    // progress they show.
    template <typename Item> struct Rows {
        QJsonArray objects;
        QVector<PageModelParts::Row> texts;
        QList<Item> items;

        void append(const QJsonObject& object, const JsonTextPieces& text, const Item& item)
        {
            objects.append(object);
            texts.append({ object.value(QLatin1String("key")).toString(), text });
            items.append(item);
        }
        QJsonArray withProgress(ApplicationPendingActions* pendingActions) const;
        // The rows' texts, those whose action runs written again.
        QVector<PageModelParts::Row> partRows(ApplicationPendingActions* pendingActions) const;
    };

    // An entry's object and text as a model made them, for the next model.
    struct Made {
        QJsonObject object;
        JsonTextPieces text;
    };
    // A remote entry with what was made of it.
    struct MadeRemote {
        ApplicationManagerModelRemoteEntry entry;
        Made made;
    };

    QJsonObject defaultUpdates(ApplicationPendingActions* pendingActions) const;
    static QJsonObject oldVersions(ApplicationPendingActions* pendingActions, ApplicationManagerDiskSize* diskSize);

    // Local entries by their page key, remote ones by their type.
    QHash<QString, Made> m_madeLocal;
    QHash<QString, MadeRemote> m_madeRemote;
    int m_defaultUpdatesCount = 0;
    Rows<LocalFeedItem> m_local;
    Rows<LocalFeedItem> m_manual;
    Rows<RemoteFeedItem> m_remote;
    Rows<RemoteFeedItem> m_remoteOther;
    QJsonArray m_projects;
    QVector<PageModelParts::Row> m_projectRows;
};
