/*
 * Knows which files belong to a build but lie next to its folder, and removes a build together
 * with them. Their names are the folder's name plus a fixed suffix.
 */
#include "packages/BuildFiles.h"

#include "foundation/FileUtils.h"
#include "foundation/TreeRemoval.h"
#include "inventory/LocalFeedItem.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

const QString BuildFiles::OPTIONS_SUFFIX = QStringLiteral(".vmoptions");
const QString BuildFiles::PLUGINS_SUFFIX = QStringLiteral(".plugins");

QString BuildFiles::besideBuild(const QString& buildFolder, const QString& suffix)
{
    // For '/t/1.2' and '.plugins' this gives '/t/1.2.plugins'. The path must not end in a slash,
    // or the file name is empty and the result lies inside the folder.
    const QFileInfo folder(buildFolder);
    return folder.dir().filePath(folder.fileName() + suffix);
}

bool BuildFiles::isOwnFileName(const QString& name) { return name.endsWith(OPTIONS_SUFFIX) || name.endsWith(PLUGINS_SUFFIX); }

Result<void> BuildFiles::remove(const QString& buildFolder)
{
    // Opened first: a build that cannot be removed keeps its marker.
    const Result<void> opened = TreeRemoval::openUp(buildFolder);
    if (!opened.ok)
        return opened;
    // The marker goes before the folder, and if it cannot be removed the folder is not touched.
    const Result<void> unmarked = removeDirectoryRecursive(LocalFeedItem::getFeedItemFile(buildFolder));
    const Result<void> removed = unmarked.ok ? removeDirectoryRecursive(buildFolder) : unmarked;
    if (!removed.ok)
        return removed;
    for (const QString& suffix : { OPTIONS_SUFFIX, PLUGINS_SUFFIX }) {
        const QString own = besideBuild(buildFolder, suffix);
        const Result<void> gone = removeDirectoryRecursive(own);
        // The build itself is already gone, so a leftover beside it is only logged.
        if (!gone.ok)
            qWarning().noquote() << "Failed to remove" << own << "of the removed build:" << gone.error;
    }
    return valueResult();
}
