/*
 * Hands out installer argument lists from a JSON object kept as it came. The three getters differ
 * only in their key; getArrayFromVelmarkData does the checking at each call, so a bad list fails
 * when it is asked for and not at construction.
 */
#include "feeds/VelmarkData.h"

#include "feeds/FeedJson.h"

#include <QJsonDocument>

namespace {

QString indented(const QJsonObject& object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)); }

} // namespace

VelmarkData::VelmarkData(const QJsonObject& object)
    : m_object(object)
{
}

Result<QStringList> VelmarkData::getFirstInstallArguments() const
{
    return getArrayFromVelmarkData(m_object, QStringLiteral("first_install_arguments"));
}

Result<QStringList> VelmarkData::getSubsequentInstallArguments() const
{
    return getArrayFromVelmarkData(m_object, QStringLiteral("subsequent_install_arguments"));
}

Result<QStringList> VelmarkData::getUninstallArguments() const
{
    return getArrayFromVelmarkData(m_object, QStringLiteral("uninstall_arguments"));
}

Result<QStringList> getArrayFromVelmarkData(const QJsonObject& data, const QString& key)
{
    const QJsonValue value = data.value(key);
    // A missing key gives an undefined value, so it fails here just like null or a single string.
    // The whole object goes into the message to show what the feed held.
    if (!value.isArray())
        return errorResult(QStringLiteral("Expected property '") + key + QStringLiteral("' in velmark data ") + indented(data));
    const QJsonArray array = value.toArray();
    if (array.isEmpty())
        return errorResult(
            QStringLiteral("Property '") + key + QStringLiteral("' value in velmark data should not be empty: ") + indented(data));
    // Places are kept because installer arguments can depend on their position.
    return valueResult(FeedJson::toStringListKeepingPlaces(array));
}
