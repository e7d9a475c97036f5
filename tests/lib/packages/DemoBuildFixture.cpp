/*
 * Sets up installed builds for tests without running an installer. The publisher writes packages
 * and a demo-chain.json into a temporary site, and each entry of that chain is unpacked with tar,
 * passed through the caller's edit, written as the marker and returned as an item, in chain order.
 * The first failure ends the run and leaves the builds unpacked so far under root.
 */
#include "DemoBuildFixture.h"

#include "support/LocalPublisher.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

Result<QList<LocalFeedItem>> installDemoBuilds(const QString& root, const QString& tool, const QStringList& builds,
    const QString& channelId, const std::function<void(QJsonObject&)>& editEntry)
{
    QTemporaryDir site;
    // The packages are read straight from the site folder below, so this function fetches nothing
    // from the address.
    const Result<void> made = LocalPublisher::demoChain(site.path(), QStringLiteral("http://127.0.0.1:9"), tool, builds);
    if (!made.ok)
        return errorResult(made.error);
    QFile chain(site.filePath(QStringLiteral("demo-chain.json")));
    if (!chain.open(QIODevice::ReadOnly))
        return errorResult(QStringLiteral("no demo-chain.json"));
    const QJsonArray entries = QJsonDocument::fromJson(chain.readAll()).object().value(QStringLiteral("entries")).toArray();

    QList<LocalFeedItem> items;
    for (const QJsonValue& value : entries) {
        QJsonObject entry = value.toObject();
        const QString build = entry.value(QStringLiteral("build")).toString();
        const QString directory = QDir(root).filePath(QStringLiteral("apps/%1/%2/%3").arg(tool, channelId, build));
        QDir().mkpath(directory);
        const QString package = site.filePath(QStringLiteral("packages/%1-%2.tar.gz").arg(tool, build));
        // Dropping the first path component puts the files directly into the build's folder.
        if (QProcess::execute(QStringLiteral("tar"),
                { QStringLiteral("-xzf"), package, QStringLiteral("-C"), directory, QStringLiteral("--strip-components=1") })
            != 0)
            return errorResult(QStringLiteral("tar failed for ") + package);
        // The folder and package names are already fixed here, so an edited build id changes the
        // marker and the item but not where the files lie.
        if (editEntry)
            editEntry(entry);
        QFile marker(directory + QStringLiteral("/.feed"));
        if (!marker.open(QIODevice::WriteOnly) || marker.write(QJsonDocument(entry).toJson()) < 0)
            return errorResult(QStringLiteral("cannot write ") + marker.fileName());
        items.append(LocalFeedItem::localApplication(entry, directory, directory, channelId));
    }
    return valueResult(items);
}
