/*
 * Keeps a feed's JSON object whole and takes the two builds and the size out of it once, while the
 * application type and the URL are looked up again at each call.
 */
#include "feeds/RemotePatchItem.h"

#include "feeds/FeedJson.h"
#include "foundation/Version.h"

RemotePatchItem::RemotePatchItem(const QJsonObject& object)
    : m_object(object)
    , m_buildFrom(FeedJson::readString(object, QStringLiteral("from_build")))
    , m_buildTo(FeedJson::readString(object, QStringLiteral("to_build")))
    , m_size(FeedJson::readInt64(object, QStringLiteral("size")))
{
}

QString RemotePatchItem::getApplicationType() const { return FeedJson::readString(m_object, QStringLiteral("application_id")); }

QString RemotePatchItem::getDownloadUrl() const { return FeedJson::readString(m_object, QStringLiteral("url")); }

// The URL and the size are not looked at, so a valid patch may still lack either.
bool RemotePatchItem::isValid() const { return !getApplicationType().isEmpty() && !m_buildFrom.isEmpty() && !m_buildTo.isEmpty(); }

bool RemotePatchItem::operator==(const RemotePatchItem& other) const { return m_object == other.m_object; }

bool RemotePatchItem::compareByVersion(const RemotePatchItem& a, const RemotePatchItem& b)
{
    // A shared starting build leaves the produced build to decide: 1.0 to 1.1 comes before 1.0 to
    // 1.2, and both come before 1.1 to 1.2.
    if (a.m_buildFrom == b.m_buildFrom)
        return Version(a.m_buildTo) < Version(b.m_buildTo);
    return Version(a.m_buildFrom) < Version(b.m_buildFrom);
}

QDebug operator<<(QDebug debug, const RemotePatchItem& patch)
{
    debug.nospace() << "[ patch app " << patch.getApplicationType() << "  " << patch.getBuildFrom() << " -> " << patch.getBuildTo() << " ]";
    return debug;
}
