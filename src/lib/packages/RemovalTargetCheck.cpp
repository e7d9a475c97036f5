/*
 * Decides whether a folder may be removed for an item; it deletes nothing itself. The folder must
 * first be a real directory reached without links, and neither the home folder nor at the top
 * level. After that a detected tool is judged by the build file it holds, and any other item by
 * whether the folder fits its own type and channel in the install tree.
 */
#include "packages/RemovalTargetCheck.h"

#include "foundation/OS.h"
#include "inventory/LocalFeedItem.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Neither a link itself nor reached through one.
bool isReachedDirectly(const QString& directory)
{
    const QFileInfo info(directory);
    // canonicalFilePath() resolves links anywhere in the path, while cleanPath() only tidies the
    // text, so a link in a parent folder makes the two differ.
    return info.isDir() && !info.isSymLink() && info.canonicalFilePath() == QDir::cleanPath(info.absoluteFilePath());
}

// cleanPath() drops a trailing "/", without which "/a/b/" would have the parent "/a/b" and an
// empty name.
QString parentOf(const QString& directory) { return QFileInfo(QDir::cleanPath(directory)).path(); }

QString nameOf(const QString& directory) { return QFileInfo(QDir::cleanPath(directory)).fileName(); }

// <anything>/apps/<application type>/<channel id>, as the install tree lays
// out every channel the program manages.
bool isChannelOfInstallTree(const LocalFeedItem& item, const QString& channelDirectory)
{
    const QString typeDirectory = parentOf(channelDirectory);
    return !item.getChannelId().isEmpty() && nameOf(channelDirectory) == item.getChannelId()
        && nameOf(typeDirectory) == item.getApplicationType() && nameOf(parentOf(typeDirectory)) == QLatin1String("apps");
}

bool isHomeOrTopLevel(const QString& directory)
{
    const QString path = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
    const QString home = QDir(QDir::homePath()).canonicalPath();
    // "/opt" is refused because its parent is "/", while "/opt/tool" passes. Home is compared both
    // as spelled and with links resolved, as the two can differ.
    return path == QLatin1String("/") || parentOf(path) == QLatin1String("/") || path == QDir::cleanPath(QDir::homePath()) || path == home;
}

} // namespace

QString RemovalTargetCheck::detectedBuildFile(const QString& directory)
{
    const QString relative = OS::isMac ? QStringLiteral("Contents/Resources/build.txt") : QStringLiteral("build.txt");
    return QDir(directory).filePath(relative);
}

Result<void> RemovalTargetCheck::check(const LocalFeedItem& item, const QString& directory, Scope scope)
{
    const QString refusal = item.getFeedItem().getPresentableFullNameAndVersion() + QStringLiteral(": will not remove ") + directory;
    if (!isReachedDirectly(directory))
        return errorResult(refusal + QStringLiteral(", it is reached through a symbolic link"));
    if (isHomeOrTopLevel(directory))
        return errorResult(refusal + QStringLiteral(", it is the home folder or a top-level folder"));
    // A detected tool may lie anywhere, so its build file stands in for the channel test below.
    if (item.isDetected()) {
        if (!QFileInfo(detectedBuildFile(directory)).isFile())
            return errorResult(refusal + QStringLiteral(", it no longer holds a tool's build.txt"));
        return valueResult();
    }
    // A build such as "/t/apps/A/c1/5" is judged by its parent "/t/apps/A/c1"; with CHANNEL the
    // given folder must be that channel folder itself.
    const QString channelDirectory = scope == CHANNEL ? directory : parentOf(directory);
    if (!isChannelOfInstallTree(item, channelDirectory))
        return errorResult(refusal + QStringLiteral(", it is not in a channel of the install tree"));
    return valueResult();
}
