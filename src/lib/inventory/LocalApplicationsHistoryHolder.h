#pragma once

#include "inventory/LocalApplicationsHistory.h"
#include "inventory/LocalChannel.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <memory>

// The one cache of channel histories, keyed by the channel directory's
// resolved path, so that every path to one channel reaches one history.
class LocalApplicationsHistoryHolder {
public:
    LocalApplicationsHistoryHolder() = default;
    virtual ~LocalApplicationsHistoryHolder() = default;

    LocalApplicationsHistoryHolder(const LocalApplicationsHistoryHolder&) = delete;
    LocalApplicationsHistoryHolder& operator=(const LocalApplicationsHistoryHolder&) = delete;

    // Loads the history on first use. The pointer stays valid for the life of
    // the holder: the model builder may still use it on its worker while an
    // uninstall deletes the entry.
    virtual LocalApplicationsHistory* getHistory(const LocalChannel& channel);
    // Removes the history file; the cached history leaves the cache only with
    // it, and the next getHistory for the channel starts afresh.
    void deleteEntry(const LocalChannel& channel);

    // The canonical path of the directory, or of its nearest existing parent
    // with the missing rest appended, so that a channel keeps its key when
    // its directory is created later.
    static QString channelKey(const QString& channelDirectory);

private:
    static QString historyFile(const QString& key);

    QMutex m_mutex;
    // Held by pointer: handed-out histories must not move when the hash grows.
    QHash<QString, std::shared_ptr<LocalApplicationsHistory>> m_cache;
    // Histories dropped from the cache, kept so that no handed-out pointer dangles.
    QList<std::shared_ptr<LocalApplicationsHistory>> m_retired;
};
