/*
 * Answers questions about a package from the JSON object it holds, looking the member up on each
 * call, so that a missing or wrongly typed one reads as empty.
 */
#include "feeds/ApplicationPackageType.h"

#include "feeds/FeedJson.h"

ApplicationPackageType::ApplicationPackageType(const QJsonObject& object)
    : m_object(object)
{
}

QString ApplicationPackageType::getPackageType() const { return FeedJson::readString(m_object, QStringLiteral("type")); }

QString ApplicationPackageType::getCommand() const { return FeedJson::readString(m_object, QStringLiteral("command")); }

QStringList ApplicationPackageType::getArguments() const
{
    QStringList arguments;
    for (const QJsonValue element : FeedJson::readArray(m_object, QStringLiteral("arguments"))) {
        // Without this test a number or null in the array would be added as an empty argument.
        if (element.isString())
            arguments.append(element.toString());
    }
    return arguments;
}

bool ApplicationPackageType::isValid() const { return !getPackageType().isEmpty(); }

QJsonObject ApplicationPackageType::toJson() const { return m_object; }
