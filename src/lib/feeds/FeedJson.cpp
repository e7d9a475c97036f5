#include "feeds/FeedJson.h"

#include <QStringList>
#include <QVariant>

#include <cmath>
#include <limits>

namespace FeedJson {

QString toString(const QJsonValue& value) { return value.isString() ? value.toString() : QString(); }

qint64 toInt64(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    // Integers written without fraction or exponent keep all 64 bits in the
    // parsed document; reading them through a double would round them.
    const QVariant variant = value.toVariant();
    if (variant.userType() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(number) || std::trunc(number) != number || number < -limit || number >= limit)
        return 0;
    return static_cast<qint64>(number);
}

int toInt(const QJsonValue& value)
{
    const qint64 number = toInt64(value);
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(number);
}

bool toBool(const QJsonValue& value, bool fallback) { return value.isBool() ? value.toBool() : fallback; }

QJsonObject toObject(const QJsonValue& value) { return value.isObject() ? value.toObject() : QJsonObject(); }

QJsonArray toArray(const QJsonValue& value) { return value.isArray() ? value.toArray() : QJsonArray(); }

QStringList toStringListKeepingPlaces(const QJsonArray& array)
{
    QStringList result;
    result.reserve(array.size());
    for (const QJsonValue& element : array)
        result.append(toString(element));
    return result;
}

} // namespace FeedJson
