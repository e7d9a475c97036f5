/*
 * Translates between an installed tool's JVM options file and the JSON section the settings page
 * works with. Generating reads the heap size and the configuration and system paths, and folds the
 * two paths into one data folder when they share it. Applying first generates the current section,
 * as the baseline for the data folder and as the test whether the tool has a section at all. It
 * then either resets everything or edits only the values that differ, heap size before data
 * folder. Failures travel back as Result errors, and the first one ends the work.
 */
#include "model/OstrandSettingsModelSectionProvider.h"

#include "foundation/Constants.h"
#include "foundation/DesktopOpener.h"
#include "foundation/DesktopUtils.h"
#include "foundation/OS.h"
#include "inventory/ChannelSettings.h"
#include "model/ApplicationManagerModelLocalEntry.h"
#include "toolconfig/OstrandSettings.h"
#include "toolconfig/VmOptionsEditor.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QUrl>

namespace {

const QString SKIPPED_FILTER_KEY = QStringLiteral("skipped_filter");
const QString FILTER_KEY = QStringLiteral("filter");

// The four directory properties of a data folder; an empty folder removes them.
void setDataLocation(VmOptionsEditor& editor, QString location)
{
    // The suffixes added below start with a slash, so a trailing one is dropped: " /data/ide/ "
    // becomes "/data/ide".
    location = location.trimmed();
    if (location.endsWith(QLatin1Char('/')))
        location.chop(1);
    // For /data/ide this gives /data/ide/config, /data/ide/system, /data/ide/config/plugins and
    // /data/ide/system/log. getCommonDataFolder recognises a data folder by the names "config" and
    // "system", so the two places must change together.
    const QList<QPair<QString, QString>> layout { { orva_config_path_property, QStringLiteral("/config") },
        { orva_system_path_property, QStringLiteral("/system") }, { orva_plugins_path_property, QStringLiteral("/config/plugins") },
        { orva_log_path_property, QStringLiteral("/system/log") } };
    for (const auto& property : layout) {
        if (location.isEmpty()) {
            editor.removeSystemProperty(property.first);
            continue;
        }
        QString value = QDir::toNativeSeparators(location + property.second);
        // Backslashes are doubled in the file, so D:\ide\config is written as D:\\ide\\config.
        // normalizeVmOptionsPath undoes this when the value is read back.
        value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        editor.setSystemProperty(property.first, value);
    }
}

// Puts the channel's JVM options back to the feed's defaults and forgets
// its own Ostrand settings and skipped updates.
void resetToDefaults(ChannelSettings* channelSettings, const LocalFeedItem& item)
{
    const Result<void> updated = channelSettings->updateSettings(item.getChannel(), [](QJsonObject& settings) {
        settings.remove(settings_ostrand_platform);
        // Only the skipped updates leave the filter; its other keys are put back as they were. A
        // missing filter reads as an empty object.
        QJsonObject filter = settings.value(FILTER_KEY).toObject();
        filter.remove(SKIPPED_FILTER_KEY);
        settings.insert(FILTER_KEY, filter);
    });
    // A failed save is logged and does not stop the reset of the JVM options below.
    if (!updated.ok)
        qCritical().noquote() << "Unable to save channel settings: " + updated.error;
    OstrandSettings::makeChannelVmOptionsFromItemDefault(item);
}

// Writes the section's heap size into the file at path when it differs from
// the one the file holds.
Result<void> applyXmx(const QJsonObject& section, const VmOptionsEditor& options, const QString& path, const LocalFeedItem& item)
{
    const Result<QString> xmx = ChannelSettings::getStringOption(section, model_xmx);
    if (!xmx.ok)
        return errorResult(xmx.error);
    // A file without a heap size compares as an empty string, the same form the generated section
    // uses. A page that sends that empty value back therefore causes no edit.
    const QString oldXmx = options.getXmx().value_or(QString());
    if (xmx.value == oldXmx)
        return valueResult();
    qInfo().noquote() << "Xmx changed from " + oldXmx + " to " + xmx.value;
    // The edit goes through the file at path, not through the options passed in, which serve only
    // for the comparison.
    const Result<void> edited = editVmOptions(path, [&xmx](VmOptionsEditor& editor) { editor.setXmx(xmx.value); });
    if (!edited.ok)
        return edited;
    OstrandSettings::ensureCorrectSettings(item);
    return valueResult();
}

// Points the file at path to the section's data folder when it differs from
// the current section's.
Result<void> applyDataLocation(const QJsonObject& section, const QJsonObject& current, const QString& path, const LocalFeedItem& item)
{
    // The old location is the generated one, which is empty when the paths share no data folder.
    // With /a/config and /b/system, an empty new value equals it and both paths stay untouched.
    const Result<QString> oldLocation = ChannelSettings::getStringOption(current, model_data_location);
    if (!oldLocation.ok)
        return errorResult(oldLocation.error);
    const Result<QString> newLocation = ChannelSettings::getStringOption(section, model_data_location);
    if (!newLocation.ok)
        return errorResult(newLocation.error);
    if (newLocation.value == oldLocation.value)
        return valueResult();
    qInfo().noquote() << "Data location changed from " + oldLocation.value + " to " + newLocation.value;
    const Result<void> edited
        = editVmOptions(path, [&newLocation](VmOptionsEditor& editor) { setDataLocation(editor, newLocation.value); });
    if (!edited.ok)
        return edited;
    OstrandSettings::ensureCorrectSettings(item);
    return valueResult();
}

} // namespace

OstrandSettingsModelSectionProvider::OstrandSettingsModelSectionProvider(ChannelSettings* channelSettings)
    : m_channelSettings(channelSettings)
{
}

QString OstrandSettingsModelSectionProvider::sectionName() const { return settings_ostrand_platform; }

Result<std::optional<QJsonObject>> OstrandSettingsModelSectionProvider::generateModelSettingsSection(const LocalFeedItem& item)
{
    const std::optional<OstrandPlatformData> data = item.getFeedItem().getOstrandPlatformData();
    // A tool without platform data or without a user options file has no section. That is a
    // success with an empty optional, which applyModelSettingsSection takes as nothing to do.
    if (!data.has_value() || data->getUserVmOptionsFile().isEmpty())
        return valueResult(std::optional<QJsonObject>());
    const Result<QJsonObject> channelSettings = m_channelSettings->loadChannelSettings(item.getChannel());
    if (!channelSettings.ok)
        return errorResult(QStringLiteral("Unable to load channel settings: ") + channelSettings.error);
    const QString defaultXmx = getDefaultXmx(*data);
    const Result<VmOptionsEditor> options = VmOptionsEditor::readVmOptions(OstrandSettings::getChannelVmOptionsPath(item));
    if (!options.ok)
        return errorResult(QStringLiteral("getActiveVmOptions: ") + options.error);
    const std::optional<QString> dataLocation = getCommonDataFolder(
        options.value.getSystemProperty(orva_config_path_property), options.value.getSystemProperty(orva_system_path_property));
    // A missing heap size and an unrecognised data folder both become empty strings, so the page
    // always finds all three keys.
    const QJsonObject section { { model_default_xmx, defaultXmx }, { model_xmx, options.value.getXmx().value_or(QString()) },
        { model_data_location, dataLocation.value_or(QString()) } };
    return valueResult(std::optional<QJsonObject>(section));
}

Result<void> OstrandSettingsModelSectionProvider::applyModelSettingsSection(const QJsonObject& section, const LocalFeedItem& item)
{
    qInfo().noquote() << "Applying Ostrand settings: " + QString::fromUtf8(QJsonDocument(section).toJson(QJsonDocument::Compact));
    // Generated before anything is written, so that the later comparison sees the state from
    // before this call.
    const Result<std::optional<QJsonObject>> current = generateModelSettingsSection(item);
    if (!current.ok)
        return errorResult(QStringLiteral("Unable to generate current settings: ") + current.error);
    if (!current.value.has_value())
        return valueResult();
    const Result<QJsonObject> channelSettings = m_channelSettings->loadChannelSettings(item.getChannel());
    if (!channelSettings.ok)
        return errorResult(QStringLiteral("Unable to load channel settings: ") + channelSettings.error);

    // A reset takes precedence: the heap size and data folder in the same section are ignored.
    if (section.value(model_reset_to_defaults).toBool(false)) {
        resetToDefaults(m_channelSettings, item);
        return valueResult();
    }

    const Result<void> saved = m_channelSettings->saveChannelSettings(item.getChannel(), channelSettings.value);
    if (!saved.ok)
        return errorResult(QStringLiteral("Unable to save channel settings: ") + saved.error);
    const QString path = OstrandSettings::getChannelVmOptionsPath(item);
    // Checked before the values are applied, so a missing file is reported by its path even when
    // nothing in the section differs.
    if (!QFileInfo::exists(path))
        return errorResult(QStringLiteral("channel_vmoptions_path does not exist at ") + path);
    const Result<VmOptionsEditor> options = VmOptionsEditor::readVmOptions(path);
    if (!options.ok)
        return errorResult(options.error);
    // The heap size is written first. If the data folder then fails, the error is returned while
    // the new heap size stays in the file.
    const Result<void> xmxApplied = applyXmx(section, options.value, path, item);
    if (!xmxApplied.ok)
        return xmxApplied;
    return applyDataLocation(section, *current.value, path, item);
}

Result<void> OstrandSettingsModelSectionProvider::openChannelVmOptionsFile(const ApplicationManagerModelLocalEntry& entry)
{
    const QString path = OstrandSettings::getChannelVmOptionsPath(entry.getLocalItem());
    if (!QFileInfo::exists(path)) {
        qCritical().noquote() << "Channel vmoptions file does not exist: " + path;
        return errorResult(QStringLiteral("The tool has no JVM options file: ") + path);
    }
    qInfo().noquote() << "Opening " + path;
    if (OS::isMac) {
        // The Mac opener answers only yes or no, so the message is made here.
        if (!DesktopOpener::openInTextEditorOnMac(path))
            return errorResult(DesktopOpener::noProgramMessage(DesktopOpener::Kind::File, path));
        return valueResult();
    }
    // The desktop's opener, watched until it ends: one that finds no editor
    // says so by ending with a failure.
    return DesktopOpener::open(QUrl::fromLocalFile(path).toString(), DesktopOpener::Kind::File);
}

QString OstrandSettingsModelSectionProvider::normalizeVmOptionsPath(const QString& path)
{
    QString normalized = path;
    normalized.replace(QStringLiteral("\\\\"), QStringLiteral("/"));
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return normalized;
}

QString OstrandSettingsModelSectionProvider::getCommonPrefix(const QString& a, const QString& b)
{
    int length = 0;
    // The comparison goes by character and respects case, not folder borders, so the result can
    // end inside a name. /data/ide/config and /data/ide/system give "/data/ide/".
    while (length < a.size() && length < b.size() && a.at(length) == b.at(length))
        ++length;
    return a.left(length);
}

std::optional<QString> OstrandSettingsModelSectionProvider::getCommonDataFolder(
    const std::optional<QString>& configPath, const std::optional<QString>& systemPath)
{
    // One path alone cannot show a shared folder, so both must be set.
    if (!configPath.has_value() || !systemPath.has_value())
        return std::nullopt;
    const QString config = normalizeVmOptionsPath(*configPath);
    const QString system = normalizeVmOptionsPath(*systemPath);
    const QString prefix = getCommonPrefix(config, system);
    // Only a whole folder counts: ".../ideconfig" and ".../idesystem" share
    // ".../ide", which is no folder of either.
    if (prefix.isEmpty() || !prefix.endsWith(QLatin1Char('/')) || config != prefix + QStringLiteral("config")
        || system != prefix + QStringLiteral("system"))
        return std::nullopt;
    // The slash is dropped, giving "/data/ide" for "/data/ide/", the form setDataLocation builds
    // on.
    return prefix.left(prefix.size() - 1);
}
