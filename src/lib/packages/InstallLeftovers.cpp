/*
 * Walks the install tree from type to channel to build and deletes the builds without a marker.
 * removeFromChannel() cleans one channel and reports whether a marked build is left, by which
 * removeUnder() keeps or deletes the channel. One Outcome is passed down to count removals and
 * collect failures, so one failure does not stop the rest. A build still being installed has no
 * marker either, so no install may be running in the folders being cleaned.
 */
#include "packages/InstallLeftovers.h"

#include "foundation/FileUtils.h"
#include "inventory/LocalFeedItem.h"
#include "packages/ApplicationPackagePatcher.h"
#include "packages/BuildFiles.h"
#include "packages/StagingFolder.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace {

// Real folders only: a link is neither followed nor taken for a leftover.
constexpr QDir::Filters FOLDERS = QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks;

// A build goes through BuildFiles so that its files beside it go too; any other path is simply
// removed with its content.
bool remove(const QString& path, bool build, InstallLeftovers::Outcome& outcome)
{
    qInfo() << "Removing what an interrupted operation left:" << path;
    const Result<void> removed = build ? BuildFiles::remove(path) : removeDirectoryRecursive(path);
    if (!removed.ok) {
        qWarning().noquote() << "Cannot remove what an interrupted operation left:" << removed.error;
        outcome.failures.append(removed.error);
        return false;
    }
    ++outcome.removed;
    return true;
}

// As the scan reads it: through a link, too.
bool isMarked(const QString& build)
{
    const QString marker = LocalFeedItem::getFeedItemFile(build);
    // exists() follows a link and is false when the target is gone. The second test keeps a build
    // whose marker is such a link from being deleted.
    return QFileInfo::exists(marker) || QFileInfo(marker).isSymLink();
}

// A name the scan never lists as a build: "latest", hidden names, and a
// build's own files beside it.
bool isBuildName(const QString& name)
{
    return name != QLatin1String("latest") && !name.startsWith(QLatin1Char('.')) && !BuildFiles::isOwnFileName(name);
}

// Meant for marked builds, which stay: an unmarked one is deleted whole, stagings included.
void removeStagings(const QString& build, InstallLeftovers::Outcome& outcome)
{
    for (const QFileInfo& staging : QDir(build).entryInfoList({ StagingFolder::namePrefix() + QLatin1Char('*') }, FOLDERS | QDir::Hidden))
        remove(staging.absoluteFilePath(), false, outcome);
}

// Files beside a build that is gone: its options file and plugins folder.
void removeOrphanedOwnFiles(const QDir& channel, InstallLeftovers::Outcome& outcome)
{
    for (const QFileInfo& own : channel.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        const QString name = own.fileName();
        if (own.isSymLink() || !BuildFiles::isOwnFileName(name))
            continue;
        // The build's name is all before the last dot: "1.2.x" belongs to "1.2".
        const QString build = channel.filePath(name.left(name.lastIndexOf(QLatin1Char('.'))));
        // A build folder that is a dangling link still counts as present, and its files stay.
        if (!QFileInfo::exists(build) && !QFileInfo(build).isSymLink())
            remove(own.absoluteFilePath(), false, outcome);
    }
}

} // namespace

bool InstallLeftovers::removeFromChannel(const QString& channelDirectory, Outcome& outcome)
{
    const QDir channel(channelDirectory);
    for (const QFileInfo& copy :
        channel.entryInfoList({ ApplicationPackagePatcher::copyInProgressPrefix() + QLatin1Char('*') }, FOLDERS | QDir::Hidden))
        remove(copy.absoluteFilePath(), false, outcome);
    bool marked = false;
    // FOLDERS is not used here because it would drop links, and a linked build with a marker must
    // still keep its channel.
    for (const QFileInfo& entry : channel.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!isBuildName(entry.fileName()))
            continue;
        const QString build = entry.absoluteFilePath();
        if (isMarked(build)) {
            marked = true;
            if (!entry.isSymLink())
                removeStagings(build, outcome);
        } else if (!entry.isSymLink()) {
            remove(build, true, outcome);
        }
    }
    // Comes after the builds, so that it judges by what is left: a build that could not be removed
    // keeps its files.
    removeOrphanedOwnFiles(channel, outcome);
    return marked;
}

InstallLeftovers::Outcome InstallLeftovers::removeUnder(const QString& applicationsDirectory)
{
    Outcome outcome;
    for (const QFileInfo& type : QDir(applicationsDirectory).entryInfoList(FOLDERS)) {
        const QDir typeFolder(type.absoluteFilePath());
        for (const QFileInfo& channel : typeFolder.entryInfoList(FOLDERS)) {
            // Without a marked build the channel goes with all it still holds, links passed over
            // by the build loop included.
            if (!removeFromChannel(channel.absoluteFilePath(), outcome))
                remove(channel.absoluteFilePath(), false, outcome);
        }
        // As an uninstall leaves it: hidden files do not keep the folder.
        if (typeFolder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
            remove(type.absoluteFilePath(), false, outcome);
    }
    return outcome;
}
