/*
 * Maps each channel directory to one shared history object, loading it from the channel's file
 * when the cache has none. Lookup and deletion both go through channelKey, so they agree on the
 * cache entry and on the file path.
 */
#include "inventory/LocalApplicationsHistoryHolder.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

QString LocalApplicationsHistoryHolder::channelKey(const QString& channelDirectory)
{
    if (channelDirectory.isEmpty())
        return QString();
    QString existing = QDir::cleanPath(QFileInfo(channelDirectory).absoluteFilePath());
    QStringList missing;
    // Walks up to the nearest existing parent, collecting the missing names in path order. If only
    // /apps exists, /apps/tool/ch-0 leaves "tool" and "ch-0" to be appended to the canonical
    // /apps. The root check ends the walk where there is no parent left.
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        if (info.isRoot() || info.fileName().isEmpty())
            break;
        missing.prepend(info.fileName());
        existing = info.absolutePath();
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    const QString base = canonical.isEmpty() ? existing : canonical;
    if (missing.isEmpty())
        return base;
    return QDir::cleanPath(base + QLatin1Char('/') + missing.join(QLatin1Char('/')));
}

QString LocalApplicationsHistoryHolder::historyFile(const QString& key)
{
    // A channel without a directory gets a history in memory only: an empty
    // file path is never written.
    if (key.isEmpty())
        return QString();
    return key + QDir::separator() + LocalApplicationsHistory::FILE_NAME;
}

LocalApplicationsHistory* LocalApplicationsHistoryHolder::getHistory(const LocalChannel& channel)
{
    const QString key = channelKey(channel.getChannelDirectory());
    // The lock is held while the file loads, so two threads asking at once cannot create two
    // histories with separate locks for one file.
    QMutexLocker locker(&m_mutex);
    auto found = m_cache.constFind(key);
    if (found != m_cache.constEnd())
        return found.value().get();
    auto history = std::make_shared<LocalApplicationsHistory>(LocalApplicationsHistory::fromFile(historyFile(key)));
    m_cache.insert(key, history);
    return history.get();
}

void LocalApplicationsHistoryHolder::deleteEntry(const LocalChannel& channel)
{
    const QString key = channelKey(channel.getChannelDirectory());
    // With an empty key there is no file to remove, so an in-memory history stays in the cache.
    if (!QFile::remove(historyFile(key))) {
        qDebug() << "Failed to remove a history file from" << QFileInfo(channel.getChannelDirectory()).absoluteFilePath();
        return;
    }
    QMutexLocker locker(&m_mutex);
    if (m_cache.contains(key))
        m_retired.append(m_cache.take(key));
}
