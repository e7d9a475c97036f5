#pragma once

#include "feeds/RemoteFeedItem.h"
#include "foundation/Result.h"
#include "inventory/InstallationHistoryEntry.h"
#include "inventory/LocalFeedItem.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>

#include <optional>

// The history of one managed channel: the entries of its ".history.json" and
// the stack of builds they replay to. The top of the stack (index 0) is the
// build the history considers active; older builds follow, which is where a
// rollback returns to.
//
// One object is shared by the application manager's actions and the model
// builder, each on a worker thread of its own, so every operation runs under
// the object's lock and sees a consistent document, entry list and stack.
class LocalApplicationsHistory {
public:
    static const QString FILE_NAME;

    // Replays the document; an inconsistent step empties the history in
    // memory and leaves the file alone until the next recorded action.
    LocalApplicationsHistory(const QString& filePath, const QJsonObject& document);
    LocalApplicationsHistory(const LocalApplicationsHistory& other);
    LocalApplicationsHistory& operator=(const LocalApplicationsHistory& other);
    virtual ~LocalApplicationsHistory() = default;

    static LocalApplicationsHistory fromFile(const QString& filePath);
    // The file's object; a damaged file is overwritten with an empty object.
    static QJsonObject loadHistory(const QString& filePath);

    // Records one action and rewrites the file. "install" starts a new
    // history; an inconsistent step empties the history and the file.
    void addHistoryEntry(const LocalFeedItem& item, const QString& action, const QDateTime& timestamp);

    // The newest build of the stack that is on disk. When none is, the first
    // disk build starts a new history and is returned. An empty disk list
    // gives an empty item and records nothing.
    virtual LocalFeedItem getActiveItem(const QList<LocalFeedItem>& disk);
    // The newest build of the stack other than `build` that has not expired.
    std::optional<RemoteFeedItem> getRollbackItem(const QString& build) const;
    // The rollback build of the first disk build, when it is on disk too.
    std::optional<LocalFeedItem> getInstantRollbackItem(const QList<LocalFeedItem>& disk) const;
    // Disk builds in stack order; builds the history does not know go last.
    QList<LocalFeedItem> sortDiskItems(const QList<LocalFeedItem>& disk) const;

    QString getFilePath() const;
    QJsonObject getHistoryJson() const;
    QList<InstallationHistoryEntry> getHistory() const;
    QList<RemoteFeedItem> getItems() const;

private:
    // Applies one entry to the build stack; the caller holds the lock.
    Result<void> analyzeNewEntry(const InstallationHistoryEntry& entry);
    void recordEntry(const InstallationHistoryEntry& entry);
    std::optional<RemoteFeedItem> rollbackItem(const QString& build) const;
    void reset();

    mutable QMutex m_mutex;
    QString m_filePath;
    QJsonObject m_document;
    QList<InstallationHistoryEntry> m_entries;
    QList<RemoteFeedItem> m_stack;
};
