/*
 * Ranks releases by a number read from the held JSON object on each call; comparisons look at that
 * number alone, and the name serves only as text.
 */
#include "feeds/ApplicationQuality.h"

#include "feeds/FeedJson.h"

ApplicationQuality::ApplicationQuality(const QJsonObject& object)
    : m_object(object)
{
}

QString ApplicationQuality::name() const { return FeedJson::readString(m_object, QStringLiteral("name")); }

int ApplicationQuality::getQualityOrder() const { return FeedJson::readInt(m_object, QStringLiteral("order_value")); }

bool ApplicationQuality::isValid() const { return !m_object.isEmpty() && getQualityOrder() > 0; }

// Order 1 is better than order 3, and equal orders are better in neither direction. An unusable
// order reads as 0 and ranks ahead of every valid one, so isValid() has to be asked separately.
bool ApplicationQuality::isBetterThan(const ApplicationQuality& other) const { return getQualityOrder() < other.getQualityOrder(); }

bool ApplicationQuality::operator==(const ApplicationQuality& other) const { return getQualityOrder() == other.getQualityOrder(); }

QJsonObject ApplicationQuality::toJson() const { return m_object; }

QDebug operator<<(QDebug debug, const ApplicationQuality& quality)
{
    debug.nospace() << "quality " << quality.toJson();
    return debug;
}
