/*
 * Wraps one feed JSON object and reads its order anew on each call; validity, equality and sorting
 * all rest on that one number, while toJson() hands back the object as it came.
 */
#include "feeds/ApplicationMajorVersion.h"

#include "feeds/FeedJson.h"

ApplicationMajorVersion::ApplicationMajorVersion(const QJsonObject& object)
    : m_object(object)
{
}

int ApplicationMajorVersion::getVersionOrder() const { return FeedJson::readInt(m_object, QStringLiteral("order_value")); }

// A missing, fractional or non-numeric order reads as 0 and so fails here, as a negative one does.
bool ApplicationMajorVersion::isValid() const { return !m_object.isEmpty() && getVersionOrder() > 0; }

bool ApplicationMajorVersion::operator==(const ApplicationMajorVersion& other) const
{
    return getVersionOrder() == other.getVersionOrder();
}

bool ApplicationMajorVersion::compareByVersion(const ApplicationMajorVersion& a, const ApplicationMajorVersion& b)
{
    return a.getVersionOrder() > b.getVersionOrder();
}

QJsonObject ApplicationMajorVersion::toJson() const { return m_object; }

QDebug operator<<(QDebug debug, const ApplicationMajorVersion& majorVersion)
{
    debug.nospace() << "major version " << majorVersion.toJson();
    return debug;
}
