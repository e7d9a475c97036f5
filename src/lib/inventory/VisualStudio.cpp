/*
 * Builds detected items for Visual Studio installations from feed entries made in code, and reads
 * the hive and instance id back from such items. makeVisualStudioFeedItem() stores the two under
 * HIVE_KEY and INSTANCE_ID_KEY, where getHive() and getInstanceId() look for them. One prefix
 * serves both the types made here and the test that recognises them.
 */
#include "inventory/VisualStudio.h"

#include "foundation/DesktopUtils.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

const QString VisualStudio::HIVE_KEY = QStringLiteral("system-vs-hive");
const QString VisualStudio::INSTANCE_ID_KEY = QStringLiteral("system-vs-instance-id");

namespace {

const QString APPLICATION_TYPE_PREFIX = QStringLiteral("VisualStudio");

} // namespace

QString VisualStudio::applicationTypeForVersion(const QString& version) { return APPLICATION_TYPE_PREFIX + version; }

QString VisualStudio::getChannel(const QString& hive, const std::optional<QString>& instanceId)
{
    // Id "ab12" with hive "Exp" gives "ab12Exp"; with an empty hive it gives the id alone.
    if (instanceId.has_value())
        return *instanceId + hive;
    if (!hive.isEmpty())
        return hive;
    return QStringLiteral("Default");
}

LocalFeedItem VisualStudio::makeVisualStudioFeedItem(
    const QString& exePath, const QString& version, const QString& hive, const std::optional<QString>& instanceId, const QString& name)
{
    const QString hiveSuffix = hive.isEmpty() ? QString() : QStringLiteral(" (") + hive + QStringLiteral(" hive)");

    QJsonObject package {
        { QStringLiteral("type"), QStringLiteral("copy") },
        { QStringLiteral("command"), QStringLiteral("devenv.exe") },
    };
    // Without a hive the package has no "arguments" key at all.
    if (!hive.isEmpty())
        package.insert(QStringLiteral("arguments"), QJsonArray { QStringLiteral("/RootSuffix"), hive });

    QString title = QStringLiteral("Run in ") + name;
    // Name "VS 2022" with hive "Exp" gives "Run in Visual Studio 2022 (Exp hive)"; without a hive
    // the short name stays, as "Run in VS 2022".
    if (!hive.isEmpty())
        title = QStringLiteral("Run in ") + QString(name).replace(QStringLiteral("VS"), QStringLiteral("Visual Studio"), Qt::CaseSensitive)
            + hiveSuffix;

    QJsonObject entry {
        { QStringLiteral("version"), version },
        { QStringLiteral("build"), version },
        { QStringLiteral("id"), applicationTypeForVersion(version) },
        { QStringLiteral("name"), name },
        { QStringLiteral("description"), name + hiveSuffix },
        { QStringLiteral("title"), title },
        { QStringLiteral("home_url"), QStringLiteral("https://visualstudio.microsoft.com/") },
        { QStringLiteral("package"), package },
        { QStringLiteral("icon_url"), getIconUrlFromExe(exePath) },
        { HIVE_KEY, hive },
    };
    if (instanceId.has_value())
        entry.insert(INSTANCE_ID_KEY, *instanceId);

    return LocalFeedItem::detectedApplication(entry, QFileInfo(exePath).path(), getChannel(hive, instanceId), std::nullopt);
}

std::optional<QString> VisualStudio::getInstanceId(const LocalFeedItem& item)
{
    // A missing key reads as an empty string, so an absent id and an empty one both give nullopt.
    const QString instanceId = item.toJson(false).value(INSTANCE_ID_KEY).toString();
    if (instanceId.isEmpty())
        return std::nullopt;
    return instanceId;
}

QString VisualStudio::getHive(const LocalFeedItem& item) { return item.toJson(false).value(HIVE_KEY).toString(); }

bool VisualStudio::isVisualStudioApplicationType(const QString& type)
{
    return type.startsWith(APPLICATION_TYPE_PREFIX, Qt::CaseSensitive);
}
