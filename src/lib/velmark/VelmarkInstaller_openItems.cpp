// The open items of a Visual Studio extension suite entry: the Visual Studio
// instances the suite is registered into, the suite's stand-alone .NET tools
// installed beside it, and the private item that opens the suite's settings.
#include "velmark/VelmarkInstaller.h"

#include "foundation/DesktopUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/JsonEditor.h"
#include "inventory/VisualStudio.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace {

// One subfolder of "Installations" as its "packages" file describes it. Matching later goes by
// shortName, hive and wave together; the two version numbers only reach the log.
struct InstalledDotNetTool {
    QString path;
    int vsVersion = 0;
    int vsVersionMinor = 0;
    QString shortName;
    QString hive;
    int wave = 0;
};

// Reads each subfolder of "Installations" afresh on every call, so nothing is cached between
// calls. A subfolder whose "packages" file is absent, unreadable or no JSON object is logged and
// skipped, and the others still count.
QList<InstalledDotNetTool> detectInstalledDotNetTools()
{
    // The parent of the program's own data folder, since the tools are installed beside that
    // folder and not in it: "/data/Maker/App" gives "/data/Maker".
    const QString makerFolder = QFileInfo(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).absolutePath();
    qInfo() << makerFolder;
    const QString installations = makerFolder + QStringLiteral("/Installations");
    qInfo() << installations;

    QList<InstalledDotNetTool> tools;
    // Sorting by name fixes the order of the result, and addTool takes the first match in that
    // order. A missing folder gives an empty list.
    const QStringList names = QDir(installations).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString packages = installations + QLatin1Char('/') + name + QStringLiteral("/packages");
        if (!QFileInfo::exists(packages)) {
            qDebug() << packages << "doesn't exist";
            continue;
        }
        const Result<QByteArray> text = readEntireFile(packages);
        if (!text.ok) {
            qCritical().noquote() << text.error;
            continue;
        }
        const Result<QJsonObject> json = parseJsonObject(text.value, packages);
        if (!json.ok) {
            qCritical().noquote() << json.error;
            continue;
        }
        // A missing key reads as 0 or as an empty string, so an incomplete file still yields a
        // tool, which then matches only where those values are asked for.
        const QJsonObject hostInfo = json.value.value(QStringLiteral("HostInfo")).toObject();
        InstalledDotNetTool tool;
        tool.path = installations + QLatin1Char('/') + name;
        tool.vsVersion = json.value.value(QStringLiteral("VsVersion")).toInt();
        tool.vsVersionMinor = json.value.value(QStringLiteral("VsVersionMinor")).toInt();
        tool.shortName = hostInfo.value(QStringLiteral("ShortName")).toString();
        tool.hive = hostInfo.value(QStringLiteral("Hive")).toString();
        tool.wave = json.value.value(QStringLiteral("Wave")).toInt();
        qDebug() << "Dicovered installed Halvorn .NET tool at" << tool.path << "vsVersion" << tool.vsVersion << "vsVersionMinor"
                 << tool.vsVersionMinor << "shortName" << tool.shortName << "hive" << tool.hive << "wave" << tool.wave;
        tools << tool;
    }
    return tools;
}

// Appends at most one item to items: the first executable that exists in the first installation
// with this name, wave and hive. An installation that matches but has none of the executables is
// only logged, and the search goes on with the next one.
void addTool(const QList<InstalledDotNetTool>& tools, int wave, const QString& hive, const QString& shortName,
    const QStringList& executables, const RemoteFeedItem& suite, QList<LocalFeedItem>& items)
{
    for (const InstalledDotNetTool& tool : tools) {
        if (tool.shortName != shortName || tool.wave != wave || tool.hive != hive)
            continue;
        for (const QString& executable : executables) {
            const QString candidate = tool.path + QLatin1Char('/') + executable;
            if (!QFileInfo::exists(candidate))
                continue;
            // The entry is made up here, because these tools have no feed entry of their own. It
            // carries the suite's version and build, and the executable's file name serves both as
            // id and as the command, relative to the folder passed along with the entry.
            const QJsonObject entry {
                { QStringLiteral("version"), suite.getPresentableVersion() },
                { QStringLiteral("build"), suite.getBuild() },
                { QStringLiteral("id"), executable },
                { QStringLiteral("name"), shortName },
                { QStringLiteral("description"), shortName },
                { QStringLiteral("title"), shortName },
                { QStringLiteral("icon_url"), getIconUrlFromExe(candidate) },
                { QStringLiteral("package"),
                    QJsonObject { { QStringLiteral("type"), QStringLiteral("copy") }, { QStringLiteral("command"), executable } } },
            };
            items << LocalFeedItem::detectedApplication(entry, QFileInfo(candidate).absolutePath(), QStringLiteral("chan"), std::nullopt);
            return;
        }
        qWarning() << "Tool" << shortName << "wave" << wave << "hive" << hive << "detected at" << tool.path << "but any of executables"
                   << executables << "were not found";
    }
}

// The wave is the first dotted part of a build: "231.5.10" gives 231. A first part that is no
// number, as in "dev.5", gives 0.
int waveOf(const QString& build)
{
    bool number = false;
    const int wave = build.section(QLatin1Char('.'), 0, 0).toInt(&number);
    return number ? wave : 0;
}

} // namespace

// Collects in a fixed order: the matching Visual Studio instances, then the tools in the order of
// the table, then the private settings item. The administrator flag is put on all of them at the
// end.
QList<LocalFeedItem> VelmarkInstaller::getOpenFeedItems(
    const QList<LocalFeedItem>& tools, const LocalFeedItem& suiteItem, const QJsonObject& channelSettings)
{
    // Checked before the scan, so entries of other tools cost no disk access.
    if (!suiteItem.getFeedItem().getVelmarkData().has_value())
        return {};

    const QList<InstalledDotNetTool> dotNetTools = detectInstalledDotNetTools();
    const RemoteFeedItem& root = suiteItem.getFeedItem();
    const int wave = waveOf(root.getBuild());
    // A channel without a stored hive is treated like one that uses the default hive, whose name
    // is empty.
    const QString hive = getHiveFromChannelSettings(channelSettings).value_or(QString());

    QList<LocalFeedItem> items;
    for (const LocalFeedItem& item : tools) {
        if (!VisualStudio::isVisualStudioApplicationType(item.getChannel().getApplicationType()) || VisualStudio::getHive(item) != hive)
            continue;
        // Only the major part is used below, but a build without any dot is not taken for a Visual
        // Studio version and is skipped.
        const QStringList buildParts = item.getBuild().split(QLatin1Char('.'));
        if (buildParts.size() < 2)
            continue;
        const std::optional<QString> instanceId = VisualStudio::getInstanceId(item);
        // The suite's platform is registered per instance, so its hive has the instance id in
        // front: id "1a2b3c4d" and hive "Velmark1" give "_1a2b3c4dVelmark1". Without an id the
        // plain hive is compared. The stand-alone tools further down are matched by the plain hive
        // only.
        const QString toolHive
            = instanceId.has_value() ? QLatin1Char('_') + *instanceId + VisualStudio::getHive(item) : VisualStudio::getHive(item);
        // Build "17.4.33103" looks for a platform named "VelmarkPlatformVs17".
        const QString platformName = QStringLiteral("VelmarkPlatformVs") + buildParts.first();
        for (const InstalledDotNetTool& tool : dotNetTools) {
            if (tool.shortName == platformName && tool.hive == toolHive && tool.wave == wave) {
                items << item;
                // One matching platform is enough; going on could list the same instance twice.
                break;
            }
        }
    }

    // Windows sets this variable only on 64-bit systems, so its presence picks the executables
    // ending in 64. Anywhere else the names end in 32.
    const QString programFilesX86 = QProcessEnvironment::systemEnvironment().value(QStringLiteral("ProgramFiles(x86)"));
    const QString bits = programFilesX86.isEmpty() ? QStringLiteral("32") : QStringLiteral("64");
    // Each row holds a tool's short name and its possible executables, the preferred one first:
    // with 64 bits, "Brastok.UI.64.exe" is tried before "Brastok64.exe".
    const QList<QPair<QString, QStringList>> table {
        { QStringLiteral("Fenwile"), { QStringLiteral("Fenwile") + bits + QStringLiteral(".exe") } },
        { QStringLiteral("Brastok"),
            { QStringLiteral("Brastok.UI.") + bits + QStringLiteral(".exe"), QStringLiteral("Brastok") + bits + QStringLiteral(".exe") } },
        { QStringLiteral("Quennet"), { QStringLiteral("Quennet") + bits + QStringLiteral(".exe") } },
        { QStringLiteral("Tavisco"), { QStringLiteral("Tavisco.Shell.exe") } },
    };
    for (const auto& row : table)
        addTool(dotNetTools, wave, hive, row.first, row.second, root, items);

    // The settings item is a copy of the suite's own entry, marked private and given its own name.
    // Only the arguments of its package are replaced, so the rest of the package stays as the feed
    // has it.
    QJsonObject settingsItem = suiteItem.getFeedItem().toJson(true);
    settingsItem.insert(QStringLiteral("is_private_open_item"), true);
    settingsItem.insert(QStringLiteral("custom_open_item_name"), QStringLiteral("velmark_settings"));
    QJsonObject package = settingsItem.value(QStringLiteral("package")).toObject();
    package.insert(QStringLiteral("arguments"), QJsonArray { QStringLiteral("/Hive=") + hive });
    settingsItem.insert(QStringLiteral("package"), package);
    // An entry that cannot be made into a local item is left out, and the other items are still
    // returned.
    const std::optional<LocalFeedItem> privateItem = LocalFeedItem::fromFeedItem(RemoteFeedItem(settingsItem));
    if (privateItem.has_value())
        items << *privateItem;

    // A missing setting reads as false.
    const bool runAsAdministrator = channelSettings.value(QStringLiteral("run_as_administrator")).toBool();
    QList<LocalFeedItem> result;
    for (const LocalFeedItem& item : items)
        result << item.withRunAsAdministrator(runAsAdministrator);
    return result;
}
