/*
 * Answers questions about a tool from the JSON object it was built with, reading the members on
 * each call and caching nothing. Plain texts go through string, while lists and default
 * directories are built from nested arrays and objects. toJson gives the object back as it came.
 */
#include "feeds/OstrandPlatformData.h"

#include "feeds/FeedJson.h"
#include "foundation/Constants.h"
#include "foundation/PathPlaceholders.h"

OstrandPlatformData::OstrandPlatformData(const QJsonObject& object)
    : m_object(object)
{
}

QString OstrandPlatformData::string(const char* key) const { return FeedJson::readString(m_object, QString::fromLatin1(key)); }

QString OstrandPlatformData::getVmOptionsContent() const { return string("vmoptions_content"); }

QString OstrandPlatformData::getVmOptions64BitContent() const { return string("vmoptions_64bit_content"); }

QString OstrandPlatformData::getUserVmOptionsFile() const { return string("user_vmoptions_path"); }

QString OstrandPlatformData::getUserVmOptions64BitFile() const { return string("user_vmoptions_64bit_path"); }

QString OstrandPlatformData::getExe64Bit() const { return string("exe_64bit"); }

QString OstrandPlatformData::getStartupWMClass() const { return string("startup_wm_class"); }

std::optional<QString> OstrandPlatformData::getShellScriptName() const
{
    const QJsonValue value = m_object.value(QStringLiteral("shell_script_name"));
    // A missing key reads as an undefined value, which is no string, so it gives nullopt just as a
    // number or null does; "" gives a present, empty name.
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

QStringList OstrandPlatformData::getIncompatibleOptions() const
{
    return FeedJson::toStringListKeepingPlaces(FeedJson::readArray(m_object, QStringLiteral("incompatible_vmoptions")));
}

QList<OstrandConfiguration> OstrandPlatformData::getConfigurations() const
{
    QList<OstrandConfiguration> configurations;
    // No element is skipped, whatever its type, so the list has as many configurations as the
    // array has elements, in the same order.
    for (const QJsonValue element : FeedJson::readArray(m_object, QStringLiteral("config")))
        configurations.append(OstrandConfiguration(FeedJson::toObject(element)));
    return configurations;
}

QString OstrandPlatformData::getDefaultDirectory(const QString& key) const
{
    // Two lookups, first the object of default directories, then the key in it; the macros are
    // expanded on the text found. The four getters below differ just in the property name they
    // pass as key.
    return PathPlaceholders::expand(FeedJson::readString(FeedJson::readObject(m_object, DEFAULT_CONFIG_DIRECTORIES), key));
}

QString OstrandPlatformData::getDefaultConfigDirectory() const { return getDefaultDirectory(orva_config_path_property); }

QString OstrandPlatformData::getDefaultSystemDirectory() const { return getDefaultDirectory(orva_system_path_property); }

QString OstrandPlatformData::getDefaultPluginsDirectory() const { return getDefaultDirectory(orva_plugins_path_property); }

QString OstrandPlatformData::getDefaultLogsDirectory() const { return getDefaultDirectory(orva_log_path_property); }
