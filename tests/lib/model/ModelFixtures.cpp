/*
 * Makes the test data for the model tests, from small JSON objects up to a complete local entry.
 * Feed, managed, detected and patchable items all start from feedEntry, so equal specs describe
 * equal builds wherever they are used. Entries and channel filters take their quality and version
 * objects from the same two helpers, so the same order number on both sides gives equal objects.
 * managedItem and detectedItem only compose a path, while patchableBuild also creates files there.
 */
#include "ModelFixtures.h"

#include "feeds/ApplicationIconHolder.h"
#include "inventory/LocalApplicationsHistory.h"
#include "packages/ApplicationPackagePatchesGraph.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

QJsonObject qualityObject(int order) { return QJsonObject { { "name", QStringLiteral("q%1").arg(order) }, { "order_value", order } }; }

QJsonObject majorVersionObject(int order)
{
    return QJsonObject { { "name", QStringLiteral("%1.x").arg(order) }, { "order_value", order } };
}

QJsonObject feedEntry(const EntrySpec& shape)
{
    QJsonObject entry {
        { "id", shape.type },
        { "version", shape.build },
        { "build", shape.build },
        { "name", shape.type + QStringLiteral(" tool") },
        { "icon_url", iconDataUrl() },
        { "package",
            QJsonObject { { "type", "tar.gz" }, { "os", "linux" }, { "size", static_cast<double>(shape.packageSize) }, { "url", "" } } },
    };
    // An order of zero or less leaves the key out, so the entry has no quality at all instead of
    // one numbered 0. The major version and the filters in channelSettings follow the same rule.
    if (shape.qualityOrder > 0)
        entry.insert("quality", qualityObject(shape.qualityOrder));
    if (shape.majorOrder > 0)
        entry.insert("major_version", majorVersionObject(shape.majorOrder));
    return entry;
}

RemoteFeedItem feedItem(const EntrySpec& shape) { return RemoteFeedItem(feedEntry(shape)); }

LocalFeedItem managedItem(const QString& root, const QString& channelId, const EntrySpec& shape)
{
    const QString directory = QDir(root).filePath(QStringLiteral("apps/%1/%2/%3").arg(shape.type, channelId, shape.build));
    return LocalFeedItem::localApplication(feedEntry(shape), directory, directory, channelId);
}

LocalFeedItem detectedItem(const QString& root, const EntrySpec& shape)
{
    const QString directory = QDir(root).filePath(QStringLiteral("found/%1-%2").arg(shape.type, shape.build));
    // The channel id is built from the version: 1.0 gives "LOCAL1.0", which also ends up in the
    // row's key on the page.
    return LocalFeedItem::detectedApplication(feedEntry(shape), directory, "LOCAL" + shape.build, std::nullopt);
}

LocalFeedItem patchableBuild(const QString& root, const QString& channelId, const EntrySpec& shape)
{
    const QString directory = QDir(root).filePath(QStringLiteral("apps/%1/%2/%3").arg(shape.type, channelId, shape.build));
    QDir().mkpath(directory + "/runtime/bin");
    QFile runtime(directory + "/runtime/bin/java");
    if (runtime.open(QIODevice::WriteOnly))
        runtime.write("#!/bin/sh\n");
    runtime.close();
    // Adds the execute bits to the permissions the file already has. The java_path below is
    // relative to the build directory and must name this same file.
    runtime.setPermissions(runtime.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    QJsonObject entry = feedEntry(shape);
    entry.insert("ostrand_platform", QJsonObject { { "java_path", "runtime/bin/java" } });
    return LocalFeedItem::localApplication(entry, directory, directory, channelId);
}

RemotePatchItem patchItem(const QString& type, const QString& from, const QString& to, qint64 size)
{
    return RemotePatchItem(QJsonObject {
        { "application_id", type },
        { "from_build", from },
        { "to_build", to },
        { "size", static_cast<double>(size) },
        { "type", "ostrand_patch" },
        { "os", "linux" },
        { "url", "" },
    });
}

QString iconDataUrl() { return QStringLiteral("data:image/png;base64,iVBORw0KGgo="); }

QString iconId() { return ApplicationIconHolder::getIconId(iconDataUrl()); }

QJsonObject channelSettings(const FilterSpec& filter)
{
    QJsonObject object { { "application_type", filter.type } };
    if (filter.qualityOrder > 0)
        object.insert("quality_filter", qualityObject(filter.qualityOrder));
    if (filter.majorOrder > 0)
        object.insert("version_filter", majorVersionObject(filter.majorOrder));
    if (!filter.skipped.isEmpty())
        object.insert("skipped_filter", QJsonArray::fromStringList(filter.skipped));
    return QJsonObject { { "filter", object } };
}

// Takes the entry through its set-up steps in a fixed order; setup.items needs at least one item,
// as the first one creates the entry.
ApplicationManagerModelLocalEntry buildLocalEntry(const LocalEntrySetup& setup, LocalApplicationsHistory& history)
{
    ApplicationManagerModelLocalEntry entry(setup.items.first());
    entry.setIndex(setup.index);
    entry.setPromoteUninstall(setup.promoteUninstall);
    for (const LocalFeedItem& item : setup.items.mid(1))
        entry.includeLocalItem(item);
    // Comes before the root item is chosen, because that choice reads the history which this step
    // may fill from the settings.
    entry.migrateToHistoryHolder(setup.settings, history);
    entry.setRootFeedItem(history);
    entry.loadSettings(setup.settings);
    entry.loadHistory(history);
    for (const RemoteFeedItem& item : setup.offered)
        entry.includeRemoteItem(item);
    if (setup.reinstall.has_value())
        entry.addReinstallItem(*setup.reinstall);
    entry.setPatches(setup.graph);
    // Without open items of its own, the setup treats the entry's local item as the open one. It
    // is read here, after the root item has been set.
    entry.setOpenItems(setup.openItems.has_value() ? (*setup.openItems) : QList<LocalFeedItem> { entry.getLocalItem() });
    // Sorting comes last, when the local, offered and reinstall items are all in.
    entry.sortItems();
    return entry;
}
