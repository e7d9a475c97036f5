/*
 * Builds a tool's JSON object once, in the constructor, and answers the getters, the ordering and
 * the debug output from that object. A key that was not inserted reads back as false or as an
 * empty string, so a default-constructed item counts as not installed and has no title.
 */
#include "toolconfig/OpenItem.h"

#include "feeds/ApplicationIconHolder.h"
#include "feeds/RemoteFeedItem.h"
#include "inventory/LocalFeedItem.h"

#include <QJsonDocument>

namespace {

const QString ID_KEY = QStringLiteral("id");
const QString TITLE_KEY = QStringLiteral("title");
const QString ICON_URL_KEY = QStringLiteral("icon_url");
const QString IS_INSTALLED_KEY = QStringLiteral("is_installed");
const QString IS_DETECTED_KEY = QStringLiteral("is_detected");
const QString CHANNEL_ID_KEY = QStringLiteral("channel_id");

// The part both constructors share. The icon field holds what storeIcon returns for the feed's
// icon URL, so building an item also goes through the shared icon holder.
QJsonObject describeTool(const RemoteFeedItem& item)
{
    return QJsonObject {
        { ICON_URL_KEY, ApplicationIconHolder::getInstance().storeIcon(item.getIconUrl()) },
        { TITLE_KEY, item.getPresentableFullNameAndVersion() },
        { ID_KEY, item.getApplicationType() },
    };
}

} // namespace

OpenItem::OpenItem(const RemoteFeedItem& item, const QString& customName)
    : m_object(describeTool(item))
{
    Q_UNUSED(customName)
    m_object.insert(IS_INSTALLED_KEY, false);
}

OpenItem::OpenItem(const LocalFeedItem& item, const QString& customName)
    : m_object(describeTool(item.getFeedItem()))
{
    // insert replaces the title that describeTool set; an empty custom name leaves the feed's
    // title in place.
    if (!customName.isEmpty())
        m_object.insert(TITLE_KEY, customName);
    m_object.insert(IS_INSTALLED_KEY, true);
    m_object.insert(IS_DETECTED_KEY, item.isDetected());
    m_object.insert(CHANNEL_ID_KEY, item.getChannelId());
}

QJsonObject OpenItem::toJson() const { return QJsonObject { { QStringLiteral("feed_item"), m_object } }; }

bool OpenItem::isInstalled() const { return m_object.value(IS_INSTALLED_KEY).toBool(false); }

bool OpenItem::isDetected() const { return m_object.value(IS_DETECTED_KEY).toBool(false); }

QString OpenItem::getTitle() const { return m_object.value(TITLE_KEY).toString(); }

QString OpenItem::getApplicationType() const { return m_object.value(ID_KEY).toString(); }

QString OpenItem::getChannelId() const { return m_object.value(CHANNEL_ID_KEY).toString(); }

bool OpenItem::compare(const OpenItem& a, const OpenItem& b)
{
    if (a.isInstalled() != b.isInstalled())
        return a.isInstalled();
    // Detection ranks installed tools only. Where the two differ, a goes first exactly when b is
    // the detected one.
    if (a.isInstalled() && a.isDetected() != b.isDetected())
        return b.isDetected();
    // The comparison is case-sensitive, so "Zed" comes before "alpha". Equal titles put neither
    // first, as a sort's strict ordering requires.
    return a.getTitle() < b.getTitle();
}

QDebug operator<<(QDebug debug, const OpenItem& item)
{
    QDebugStateSaver saver(debug);
    debug.noquote() << QString::fromUtf8(QJsonDocument(item.toJson()).toJson(QJsonDocument::Compact));
    return debug;
}
