/*
 * Works out where a tool's launcher link goes and keeps that path in a record inside the build's
 * install directory. Storing computes the path through the subclass's getItemHelperPathImpl and
 * writes it down. Retrieving reads the record, deletes it, and computes the path afresh when the
 * record is empty or isOwnLinkPath refuses it. Retrieval uses the record up, so a later store is
 * needed before there is one again.
 */
#include "desktop/OSLinks.h"

#include "foundation/AtomicFile.h"
#include "foundation/Constants.h"
#include "foundation/TextDecoding.h"
#include "inventory/ChannelSettings.h"
#include "inventory/LocalFeedItem.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// A record is a single path; anything this long is not one of ours.
constexpr qint64 MAX_RECORD_SIZE = 1024;

void removeIfExists(const QString& path)
{
    if (QFileInfo(path).exists() && !QFile::remove(path))
        qWarning() << "Failed to remove" << path;
}

} // namespace

OSLinks::OSLinks(const ChannelSettings* channelSettings)
    : m_channelSettings(channelSettings)
{
}

Result<void> OSLinks::cleanupBaseImageBeforePatch(const QString& baseImageDirectory)
{
    removeIfExists(getItemHelperPathHolder(baseImageDirectory));
    const QString feedFile = LocalFeedItem::getFeedItemFile(baseImageDirectory);
    if (!feedFile.isEmpty())
        removeIfExists(feedFile);
    // Deletions that fail are only logged, so the caller gets success either way.
    return valueResult();
}

QString OSLinks::getItemLinkName(const LocalFeedItem& item) const { return item.getFeedItem().getPresentableFullName(); }

void OSLinks::cleanupOsLinks() { }

QString OSLinks::getCustomName(const LocalFeedItem& item) const
{
    if (!m_channelSettings)
        return QString();
    const Result<QJsonObject> settings = m_channelSettings->loadChannelSettings(item);
    if (!settings.ok) {
        qCritical().noquote() << "Unable to load channel settings: " + settings.error;
        return QString();
    }
    return settings.value.value(QStringLiteral("custom_name")).toString();
}

QString OSLinks::getItemHelperPathHolder(const QString& folder) { return QDir(folder).absoluteFilePath(SYMLINK_FILENAME); }

const QString OSLinks::FIRST_CHANNEL_ID = QStringLiteral("ch-0");

QString OSLinks::shownName(const QString& customName, const LocalFeedItem& item)
{
    if (!customName.isEmpty())
        return customName;
    const RemoteFeedItem& feedItem = item.getFeedItem();
    if (item.getChannelId() == FIRST_CHANNEL_ID)
        return feedItem.getPresentableFullName();
    // With the full name "Tool", quality "Beta" and no custom name, "ch-0" gives "Tool" and "ch-1"
    // gives "Tool Beta".
    return feedItem.getPresentableFullName() + QLatin1Char(' ') + feedItem.quality().name();
}

QString OSLinks::computeItemHelperPath(const LocalFeedItem& item) const { return getItemHelperPathImpl(item, getItemLinkName(item)); }

QString OSLinks::storeItemHelperPath(const LocalFeedItem& item) const
{
    const QString path = computeItemHelperPath(item);
    const QString recordPath = getItemHelperPathHolder(item.getInstallDir());
    const Result<void, AtomicWriteError> written = writeFileAtomically(recordPath, path.toUtf8());
    if (!written.ok)
        qWarning() << "Failed to write link record" << recordPath << written.error.reason;
    return path;
}

QString OSLinks::retrieveItemHelperPath(const LocalFeedItem& item) const
{
    const QString recordPath = getItemHelperPathHolder(item.getInstallDir());
    QString recorded;
    QFile record(recordPath);
    // The size is checked before reading: 1023 bytes still pass, 1024 do not. A record that fails
    // a check here leaves recorded empty, which leads to the computed path below.
    if (record.exists() && record.size() < MAX_RECORD_SIZE && record.open(QIODevice::ReadOnly)) {
        recorded = fromUtf8UpToNul(record.readAll());
        record.close();
    }
    // Runs whether or not the content was usable. Once the record is gone, another call can only
    // return the path computed from the current names and settings.
    removeIfExists(recordPath);

    if (recorded.isEmpty())
        return computeItemHelperPath(item);
    if (!isOwnLinkPath(recorded)) {
        qWarning() << "Ignoring link record" << recordPath << "that names" << recorded;
        return computeItemHelperPath(item);
    }
    return recorded;
}
