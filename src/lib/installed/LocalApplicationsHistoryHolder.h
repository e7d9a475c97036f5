#pragma once

#include "installed/LocalApplicationsHistory.h"
#include "installed/LocalChannel.h"

#include <QHash>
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

    // Loads the history on first use; the pointer stays valid until
    // deleteEntry for the channel.
    virtual LocalApplicationsHistory* getHistory(const LocalChannel& channel);
    // Removes the history file; the cached history goes only with it.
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
};
