/*
 * Builds the JSON object that describes a tool's launch script to the settings: whether a script
 * is possible, where scripts go, the tool's default and current names, and who holds the other
 * names. Folder, names and usages come from three borrowed helpers, and the object is built afresh
 * on each call. Absent values leave their key out, so a reader has to test for the key.
 */
#include "desktop/OSShellLaunchersSettingsModelSectionProvider.h"

#include "desktop/OSShellLauncherConflictsResolver.h"
#include "desktop/OSShellLaunchersScriptNameResolver.h"
#include "foundation/SettingsManager.h"
#include "inventory/LocalFeedItem.h"

#include <QJsonArray>

OSShellLaunchersSettingsModelSectionProvider::OSShellLaunchersSettingsModelSectionProvider(
    SettingsManager* settingsManager, OSShellLaunchersScriptNameResolver* nameResolver, OSShellLauncherConflictsResolver* conflictsResolver)
    : m_nameResolver(nameResolver)
    , m_conflictsResolver(conflictsResolver)
    , m_settingsManager(settingsManager)
{
}

QString OSShellLaunchersSettingsModelSectionProvider::sectionName() const { return QStringLiteral("shell_scripts"); }

Result<std::optional<QJsonObject>> OSShellLaunchersSettingsModelSectionProvider::generateModelSettingsSection(const LocalFeedItem& item)
{
    QJsonObject section;
    // Both conditions must hold: a tool that is not installed gets false even when its feed entry
    // has the platform data. The rest of the section is filled in either way.
    section.insert(QStringLiteral("scriptsSupported"), item.isInstalled() && item.getFeedItem().getOstrandPlatformData().has_value());
    const std::optional<QString> folder = m_settingsManager->getShellLinksFolderOrDefault();
    // Whether a folder is known is itself the switch: without one, scriptsEnabled is false and
    // scriptsLocation is missing.
    section.insert(QStringLiteral("scriptsEnabled"), folder.has_value());
    if (folder.has_value())
        section.insert(QStringLiteral("scriptsLocation"), *folder);
    const std::optional<QString> defaultName = m_nameResolver->resolveDefaultItemPath(item);
    if (defaultName.has_value())
        section.insert(QStringLiteral("shellScriptDefaultName"), *defaultName);
    const std::optional<QString> name = m_nameResolver->resolveItemPath(item);
    if (name.has_value())
        section.insert(QStringLiteral("shellScriptName"), *name);

    QJsonObject usedNames;
    const QMultiMap<QString, LocalFeedItem> usages = m_conflictsResolver->listOtherUsagesBut(item);
    // uniqueKeys visits a name once however many tools hold it, and values then gathers all its
    // holders. Two tools using "abc" give one key "abc" with an array of two names.
    for (const QString& usedName : usages.uniqueKeys()) {
        QJsonArray users;
        for (const LocalFeedItem& user : usages.values(usedName))
            users.append(user.getFeedItem().getPresentableFullNameAndVersion());
        usedNames.insert(usedName, users);
    }
    section.insert(QStringLiteral("usedNames"), usedNames);
    return valueResult(std::optional<QJsonObject>(section));
}

Result<void> OSShellLaunchersSettingsModelSectionProvider::applyModelSettingsSection(const QJsonObject& section, const LocalFeedItem& item)
{
    Q_UNUSED(section)
    Q_UNUSED(item)
    return valueResult();
}
