/*
 * Replays a channel's stored actions into a stack of builds and answers from that stack which
 * build is active and which one a rollback returns to. The JSON document, the entry list and the
 * stack describe the same history, so they are changed and cleared together. Loading and recording
 * both go through analyzeNewEntry, and a step it refuses empties all three. Public operations take
 * the mutex and the private helpers expect it to be held; it is not recursive, so a helper must
 * not call a public method of the same object.
 */
#include "inventory/LocalApplicationsHistory.h"

#include "foundation/JsonEditor.h"

#include <QDebug>
#include <QJsonArray>

const QString LocalApplicationsHistory::FILE_NAME = QStringLiteral(".history.json");

namespace {

const QString HISTORY_KEY = QStringLiteral("history");

// An item without an expiration date never expires. The comparison is strict, so an item whose
// date equals `now` still counts as live.
bool hasExpired(const RemoteFeedItem& item, const QDateTime& now)
{
    const std::optional<QDateTime> expires = item.getExpirationDate();
    return expires.has_value() && *expires < now;
}

} // namespace

LocalApplicationsHistory::LocalApplicationsHistory(const QString& filePath, const QJsonObject& document)
    : m_filePath(filePath)
    , m_document(document)
{
    // A missing key or a value that is not an array gives an empty array, and so an empty history.
    // No lock is needed here, since no other thread can know the object yet.
    const QJsonArray history = document.value(HISTORY_KEY).toArray();
    for (const QJsonValue& element : history) {
        const InstallationHistoryEntry entry = InstallationHistoryEntry::fromJson(element.toObject());
        // An invalid entry is left out of the entry list and the stack but stays in the document,
        // so the next successful recording that is not an install writes it back to the file.
        if (!entry.getItem().isValid()) {
            qDebug() << "history entry has invalid item";
            continue;
        }
        m_entries.append(entry);
        // Entries are replayed oldest first. Install A, update B, rollback to A takes the stack
        // through [A], [B, A] and [A].
        const Result<void> applied = analyzeNewEntry(entry);
        if (!applied.ok) {
            qDebug().noquote() << applied.error;
            reset();
            return;
        }
    }
}

// Written by hand because a mutex cannot be copied: the new object gets its own. The members are
// assigned in the body, not in an initializer list, so that they are read only after the source is
// locked.
LocalApplicationsHistory::LocalApplicationsHistory(const LocalApplicationsHistory& other)
{
    QMutexLocker locker(&other.m_mutex);
    m_filePath = other.m_filePath;
    m_document = other.m_document;
    m_entries = other.m_entries;
    m_stack = other.m_stack;
}

LocalApplicationsHistory& LocalApplicationsHistory::operator=(const LocalApplicationsHistory& other)
{
    if (this == &other)
        return *this;
    // The source is copied under its own lock, which is released before this object's lock is
    // taken. The two locks are never held together, so a = b on one thread and b = a on another
    // cannot deadlock.
    const LocalApplicationsHistory copy(other);
    QMutexLocker locker(&m_mutex);
    m_filePath = copy.m_filePath;
    m_document = copy.m_document;
    m_entries = copy.m_entries;
    m_stack = copy.m_stack;
    return *this;
}

QJsonObject LocalApplicationsHistory::loadHistory(const QString& filePath)
{
    const Result<QJsonObject> loaded = JsonEditor::loadJsonFile(filePath);
    if (loaded.ok)
        return loaded.value;
    // A damaged history is worth nothing; starting over keeps it from being
    // reported on every start. A failed write is logged by the editor.
    (void)JsonEditor::saveJsonFile(filePath, QJsonObject());
    return QJsonObject();
}

LocalApplicationsHistory LocalApplicationsHistory::fromFile(const QString& filePath)
{
    return LocalApplicationsHistory(filePath, loadHistory(filePath));
}

// The file path is kept, so that a later save still reaches the same file.
void LocalApplicationsHistory::reset()
{
    m_document = QJsonObject();
    m_entries.clear();
    m_stack.clear();
}

Result<void> LocalApplicationsHistory::analyzeNewEntry(const InstallationHistoryEntry& entry)
{
    const QString& action = entry.getAction();
    if (action == InstallationHistoryEntry::INSTALL || action == InstallationHistoryEntry::UPDATE) {
        m_stack.prepend(entry.getItem());
        return valueResult();
    }
    if (action == InstallationHistoryEntry::ROLLBACK || action == InstallationHistoryEntry::DOWNGRADE) {
        // A step back needs a build below the top to return to. After a single install the stack
        // is [A], so a rollback is refused.
        if (m_stack.size() <= 1)
            return errorResult(QStringLiteral("Inconsistent history. Reset history in %1").arg(m_filePath));
        // Exactly one build is popped, whichever build the entry names. A mismatch between the new
        // top and the entry's item is only logged, and the stack's own build stays on top.
        m_stack.removeFirst();
        if (m_stack.first() != entry.getItem())
            qDebug() << "rolled back to something strange: should get " << m_stack.first() << " but got " << entry.getItem();
        return valueResult();
    }
    return errorResult(QStringLiteral("Unknown action %1").arg(action));
}

// The caller holds the lock. The entry is tried on the stack before it is added to the document,
// so a refused step never reaches the file.
void LocalApplicationsHistory::recordEntry(const InstallationHistoryEntry& entry)
{
    if (entry.getAction() == InstallationHistoryEntry::INSTALL)
        reset();
    const Result<void> applied = analyzeNewEntry(entry);
    if (!applied.ok) {
        qDebug().noquote() << applied.error;
        reset();
        // A failed write is logged by the editor.
        (void)JsonEditor::saveJsonFile(m_filePath, m_document);
        return;
    }
    // A fixed one-key path with an update function cannot fail.
    (void)JsonEditor::updateArray(m_document, { HISTORY_KEY }, [&entry](QJsonArray& history) { history.append(entry.toJson()); });
    // A failed write is logged by the editor; memory stays ahead of the file
    // until the next successful write.
    (void)JsonEditor::saveJsonFile(m_filePath, m_document);
    m_entries.append(entry);
}

void LocalApplicationsHistory::addHistoryEntry(const LocalFeedItem& item, const QString& action, const QDateTime& timestamp)
{
    QMutexLocker locker(&m_mutex);
    recordEntry(InstallationHistoryEntry(action, item.getFeedItem(), timestamp));
}

LocalFeedItem LocalApplicationsHistory::getActiveItem(const QList<LocalFeedItem>& disk)
{
    if (disk.isEmpty())
        return LocalFeedItem();
    QMutexLocker locker(&m_mutex);
    if (!m_stack.isEmpty()) {
        // The stack is the outer loop, so the history's order wins over the disk's: stack [C, B,
        // A] with disk [A, B] gives B. qAsConst keeps the loop from detaching a list that is
        // shared with a copy handed out by getItems.
        for (const RemoteFeedItem& built : qAsConst(m_stack)) {
            const QString build = built.getBuild();
            for (const LocalFeedItem& item : disk) {
                if (item.getBuild() == build)
                    return item;
            }
        }
        qDebug() << "no one items in history matches on one item on the disk by build number";
    }
    // This lookup can therefore change the history and write the file. It calls recordEntry and
    // not addHistoryEntry, because the lock is already held and taking it again would deadlock.
    recordEntry(InstallationHistoryEntry(InstallationHistoryEntry::INSTALL, disk.first().getFeedItem(), QDateTime::currentDateTime()));
    return disk.first();
}

// The caller holds the lock. With stack [C, B, A], build C and an expired B, the result is A. The
// time is read once, so all items are judged against the same moment.
std::optional<RemoteFeedItem> LocalApplicationsHistory::rollbackItem(const QString& build) const
{
    const QDateTime now = QDateTime::currentDateTime();
    for (const RemoteFeedItem& item : m_stack) {
        if (item.getBuild() != build && !hasExpired(item, now))
            return item;
    }
    return std::nullopt;
}

std::optional<RemoteFeedItem> LocalApplicationsHistory::getRollbackItem(const QString& build) const
{
    QMutexLocker locker(&m_mutex);
    return rollbackItem(build);
}

std::optional<LocalFeedItem> LocalApplicationsHistory::getInstantRollbackItem(const QList<LocalFeedItem>& disk) const
{
    if (disk.size() < 2)
        return std::nullopt;
    QMutexLocker locker(&m_mutex);
    // The first disk build is taken as the current one, so the order of the list matters. Only one
    // target is tried: with stack [C, B, A] and disk [C, A] the target is B, and as B is not on
    // disk the result is empty, even though A is there.
    const std::optional<RemoteFeedItem> target = rollbackItem(disk.first().getBuild());
    if (!target.has_value())
        return std::nullopt;
    const QString build = target->getBuild();
    for (const LocalFeedItem& item : disk) {
        if (item.getBuild() == build)
            return item;
    }
    return std::nullopt;
}

QList<LocalFeedItem> LocalApplicationsHistory::sortDiskItems(const QList<LocalFeedItem>& disk) const
{
    if (disk.size() < 2)
        return disk;
    QMutexLocker locker(&m_mutex);
    QList<LocalFeedItem> result;
    QList<LocalFeedItem> remaining = disk;
    for (const RemoteFeedItem& built : m_stack) {
        const QString build = built.getBuild();
        bool found = false;
        // The scan does not stop at the first match, so several disk items with the same build
        // move together. erase returns the next position, which is why only the other branch
        // advances. Stack [C, B] with disk [X, B, C] gives [C, B, X].
        for (auto it = remaining.begin(); it != remaining.end();) {
            if (it->getBuild() == build) {
                result.append(*it);
                it = remaining.erase(it);
                found = true;
            } else {
                ++it;
            }
        }
        if (!found)
            qDebug() << "Item from history" << built.getApplicationType() << build << "is not found on the disk";
    }
    result.append(remaining);
    return result;
}

QString LocalApplicationsHistory::getFilePath() const
{
    QMutexLocker locker(&m_mutex);
    return m_filePath;
}

// The copy is made under the lock, so the caller holds a snapshot that later recordings do not
// change.
QJsonObject LocalApplicationsHistory::getHistoryJson() const
{
    QMutexLocker locker(&m_mutex);
    return m_document;
}

QList<InstallationHistoryEntry> LocalApplicationsHistory::getHistory() const
{
    QMutexLocker locker(&m_mutex);
    return m_entries;
}

QList<RemoteFeedItem> LocalApplicationsHistory::getItems() const
{
    QMutexLocker locker(&m_mutex);
    return m_stack;
}
