#include "feeds/OstrandPlatformData.h"

#include "feeds/FeedJson.h"
#include "foundation/Constants.h"

#include <QDir>
#include <QStandardPaths>

namespace {

QString environmentText(const char* name)
{
    // qgetenv stops at the first NUL byte already.
    return QString::fromUtf8(qgetenv(name));
}

} // namespace

OstrandPlatformData::OstrandPlatformData(const QJsonObject& object)
    : m_object(object)
{
}

QString OstrandPlatformData::string(const char* key) const
{
    return FeedJson::readString(m_object, QString::fromLatin1(key));
}

QString OstrandPlatformData::getVmOptionsFile() const
{
    return string("vmoptions");
}

QString OstrandPlatformData::getVmOptions64BitFile() const
{
    return string("vmoptions_64bit");
}

QString OstrandPlatformData::getVmOptionsContent() const
{
    return string("vmoptions_content");
}

QString OstrandPlatformData::getVmOptions64BitContent() const
{
    return string("vmoptions_64bit_content");
}

QString OstrandPlatformData::getUserVmOptionsFile() const
{
    return string("user_vmoptions_path");
}

QString OstrandPlatformData::getUserVmOptions64BitFile() const
{
    return string("user_vmoptions_64bit_path");
}

QString OstrandPlatformData::getExe64Bit() const
{
    return string("exe_64bit");
}

QString OstrandPlatformData::getStartupWMClass() const
{
    return string("startup_wm_class");
}

Option<QString> OstrandPlatformData::getShellScriptName() const
{
    const QJsonValue value = m_object.value(QStringLiteral("shell_script_name"));
    if (!value.isString())
        return optionNoValue();
    return value.toString();
}

QStringList OstrandPlatformData::getIncompatibleOptions() const
{
    return FeedJson::toStringListKeepingPlaces(FeedJson::readArray(m_object, QStringLiteral("incompatible_vmoptions")));
}

QList<OstrandConfiguration> OstrandPlatformData::getConfigurations() const
{
    QList<OstrandConfiguration> configurations;
    for (const QJsonValue& element : FeedJson::readArray(m_object, QStringLiteral("config")))
        configurations.append(OstrandConfiguration(FeedJson::toObject(element)));
    return configurations;
}

QString OstrandPlatformData::getDefaultDirectory(const QString& key) const
{
    QString value = FeedJson::readString(FeedJson::readObject(m_object, DEFAULT_CONFIG_DIRECTORIES), key);
    // Each replacement works on the result of the one before, in this order.
    value.replace(QStringLiteral("$HOME"), QDir::homePath());
    value.replace(QStringLiteral("$XDG_CONFIG_HOME"), QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    value.replace(QStringLiteral("$XDG_DATA_HOME"), QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    value.replace(QStringLiteral("$XDG_CACHE_HOME"), QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
    value.replace(QStringLiteral("$APPDATA"), environmentText("APPDATA"));
    value.replace(QStringLiteral("$LOCALAPPDATA"), environmentText("LOCALAPPDATA"));
    return value;
}

QString OstrandPlatformData::getDefaultConfigDirectory() const
{
    return getDefaultDirectory(orva_config_path_property);
}

QString OstrandPlatformData::getDefaultSystemDirectory() const
{
    return getDefaultDirectory(orva_system_path_property);
}

QString OstrandPlatformData::getDefaultPluginsDirectory() const
{
    return getDefaultDirectory(orva_plugins_path_property);
}

QString OstrandPlatformData::getDefaultLogsDirectory() const
{
    return getDefaultDirectory(orva_log_path_property);
}
