#include "packages/InstallLeftovers.h"

#include "foundation/FileUtils.h"
#include "inventory/LocalFeedItem.h"
#include "packages/ApplicationPackagePatcher.h"
#include "packages/StagingFolder.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace {

constexpr QDir::Filters FOLDERS = QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks;

bool removeLeftover(const QString& path)
{
    qInfo() << "Removing what an interrupted install left:" << path;
    const Result<void> removed = removeDirectoryRecursive(path);
    if (!removed.ok)
        qWarning().noquote() << "Cannot remove what an interrupted install left:" << removed.error;
    return removed.ok;
}

// A build folder with a staging folder was being unpacked into: without a
// marker it is no build, and its files are partial.
int removeFromBuild(const QFileInfo& build)
{
    const QFileInfoList stagings
        = QDir(build.absoluteFilePath()).entryInfoList({ StagingFolder::namePrefix() + QLatin1Char('*') }, FOLDERS | QDir::Hidden);
    if (stagings.isEmpty())
        return 0;
    const QString marker = LocalFeedItem::getFeedItemFile(build.absoluteFilePath());
    if (!QFileInfo::exists(marker) && !QFileInfo(marker).isSymLink())
        return removeLeftover(build.absoluteFilePath()) ? 1 : 0;
    int removed = 0;
    for (const QFileInfo& staging : stagings)
        removed += removeLeftover(staging.absoluteFilePath()) ? 1 : 0;
    return removed;
}

int removeFromChannel(const QString& channel)
{
    int removed = 0;
    const QDir folder(channel);
    for (const QFileInfo& copy :
        folder.entryInfoList({ ApplicationPackagePatcher::copyInProgressPrefix() + QLatin1Char('*') }, FOLDERS | QDir::Hidden))
        removed += removeLeftover(copy.absoluteFilePath()) ? 1 : 0;
    for (const QFileInfo& build : folder.entryInfoList(FOLDERS))
        removed += removeFromBuild(build);
    return removed;
}

} // namespace

int InstallLeftovers::removeUnder(const QString& applicationsDirectory)
{
    int removed = 0;
    for (const QFileInfo& type : QDir(applicationsDirectory).entryInfoList(FOLDERS)) {
        for (const QFileInfo& channel : QDir(type.absoluteFilePath()).entryInfoList(FOLDERS))
            removed += removeFromChannel(channel.absoluteFilePath());
    }
    return removed;
}
