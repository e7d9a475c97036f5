/*
 * Holds the install root and derives from it the folders of channels and builds. The path methods
 * fetch the root through the locked getter on each call, so a change made by setInstallRoot()
 * shows in the next path asked for. The checked variants test the names before they join them, and
 * scans and refreshes hand the current root to a new loader.
 */
#include "inventory/LocalApplicationsFeed.h"

#include "foundation/OwnModes.h"
#include "foundation/SettingsManager.h"
#include "inventory/LocalApplicationsFeedLoader.h"

#include <QDebug>
#include <QDir>

LocalApplicationsFeed::LocalApplicationsFeed(SettingsManager* settings, NotificationsProxy* notifications, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_notifications(notifications)
    , m_root(QDir::cleanPath(settings->getSettings().getApplicationInstallDirectory()))
{
    // Comes before the log line and the folder check, so that both see the root as it stands once
    // an interrupted move has been dealt with.
    finishUnfinishedMove();
    qInfo() << "Using" << getInstallRoot() << "as applications install directory";
    // Only a missing root is created, together with its apps folder; a root that exists is left as
    // it is.
    if (!QDir(m_root).exists()) {
        qInfo() << m_root << "doesn't exist, creating";
        OwnModes::makeFolders(QDir(m_root).filePath(QStringLiteral("apps")));
    }
}

QString LocalApplicationsFeed::getInstallRoot() const
{
    // The copy is made under the lock, so the caller's string stays whole even when another thread
    // sets a new root meanwhile.
    QMutexLocker locker(&m_rootMutex);
    return m_root;
}

void LocalApplicationsFeed::setInstallRoot(const QString& root)
{
    QMutexLocker locker(&m_rootMutex);
    m_root = root;
}

// Takes the root as an argument, so it also serves a root that is not the current one. A trailing
// slash makes no difference: "/opt/tools/" gives "/opt/tools/apps".
QString LocalApplicationsFeed::applicationsDirUnder(const QString& root)
{
    return QDir::cleanPath(QDir(root).absolutePath() + QDir::separator() + QStringLiteral("apps"));
}

QString LocalApplicationsFeed::getApplicationsDir() const { return applicationsDirUnder(getInstallRoot()); }

QString LocalApplicationsFeed::getChannelDir(const QString& applicationType, const QString& channelId) const
{
    // cleanPath folds dot segments, so a channel id of ".." would give the apps folder itself.
    // Names from feeds and markers therefore belong in getCheckedChannelDir().
    return QDir::cleanPath(getApplicationsDir() + QDir::separator() + applicationType + QDir::separator() + channelId);
}

QString LocalApplicationsFeed::getInstallDir(const QString& channelId, const RemoteFeedItem& entry) const
{
    return getChannelDir(entry.getApplicationType(), channelId) + QDir::separator() + entry.getBuild();
}

bool LocalApplicationsFeed::isPlainPathComponent(const QString& name)
{
    // Only a name that is exactly "." or ".." is refused for its dots, so "1..2" passes. The
    // backslash is refused even where the file system would allow it in a name.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
        && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

bool LocalApplicationsFeed::isHiddenName(const QString& name) { return name.startsWith(QLatin1Char('.')); }

Result<QString> LocalApplicationsFeed::getCheckedChannelDir(const QString& applicationType, const QString& channelId) const
{
    if (!isPlainPathComponent(applicationType) || isHiddenName(applicationType))
        return errorResult(QStringLiteral("Invalid application type for an install path: '") + applicationType + QLatin1Char('\''));
    if (!isPlainPathComponent(channelId))
        return errorResult(QStringLiteral("Invalid channel id for an install path: '") + channelId + QLatin1Char('\''));
    const QString appsDir = getApplicationsDir();
    const QString channelDir = getChannelDir(applicationType, channelId);
    // The added slash makes the match end at a folder boundary: without it, "/opt/apps-old/x"
    // would count as lying under "/opt/apps".
    if (!channelDir.startsWith(appsDir + QLatin1Char('/')))
        return errorResult(
            QStringLiteral("Channel directory '") + channelDir + QStringLiteral("' is not under '") + appsDir + QLatin1Char('\''));
    return valueResult(channelDir);
}

Result<QString> LocalApplicationsFeed::getCheckedInstallDir(const QString& channelId, const RemoteFeedItem& entry) const
{
    const Result<QString> channelDir = getCheckedChannelDir(entry.getApplicationType(), channelId);
    if (!channelDir.ok)
        return errorResult(channelDir.error);
    const QString build = entry.getBuild();
    // The scan never lists "latest" or a hidden directory: a build there
    // would install but never show, nor ever be cleaned up.
    if (!isPlainPathComponent(build) || isHiddenName(build) || build == QLatin1String("latest"))
        return errorResult(QStringLiteral("Invalid build for an install path: '") + build + QLatin1Char('\''));
    // The build is appended to a folder that has already passed its checks, and as one plain
    // component it can only name a direct child of it.
    return valueResult(channelDir.value + QDir::separator() + build);
}

Result<QList<LocalFeedItem>> LocalApplicationsFeed::fetchLocalItems() const
{
    return LocalApplicationsFeedLoader(getInstallRoot()).start();
}

Result<LocalFeedItem> LocalApplicationsFeed::refreshItem(
    const LocalChannel& channel, const QString& installDirectory, const RemoteFeedItem& entry) const
{
    // Detected channels are refused before a loader is made, so the caller gets an error and no
    // refreshed item.
    if (channel.isDetected())
        return errorResult("Failed to refresh detected application");
    return LocalApplicationsFeedLoader(getInstallRoot()).refreshItem(channel, installDirectory, entry);
}
