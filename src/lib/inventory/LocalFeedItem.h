#pragma once

#include "feeds/RemoteFeedItem.h"
#include "inventory/LocalChannel.h"

#include <QDebug>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

#include <functional>
#include <optional>

// One build on disk: its feed entry as the feed carries it, plus in-memory
// "system-" keys that say where it lies, in which channel, and whether the
// program installed it.
class LocalFeedItem {
public:
    static const QString INSTALL_PATH_KEY;
    static const QString APP_PATH_KEY;
    static const QString CHANNEL_KEY;
    static const QString PROVIDED_KEY;
    static const QString WINDOWS_UNINSTALLER_FILE_KEY;
    static const QString RUN_AS_ADMINISTRATOR_KEY;

    LocalFeedItem() = default;
    // Takes an item that already carries the system keys, unchanged.
    explicit LocalFeedItem(const RemoteFeedItem& item);

    static LocalFeedItem wrap(const QJsonObject& entry, const QString& installDirectory, const QString& applicationDirectory,
        const QString& channelId, const std::optional<QString>& uninstallerFile, bool provided);
    static LocalFeedItem localApplication(
        const QJsonObject& entry, const QString& installDirectory, const QString& applicationDirectory, const QString& channelId);
    // As localApplication, for an install folder already in canonical form:
    // a scan of the install tree resolves each folder once, from its parent,
    // instead of every part of every path again.
    static LocalFeedItem localApplicationInCanonicalFolder(
        const QJsonObject& entry, const QString& canonicalInstallDirectory, const QString& applicationDirectory, const QString& channelId);
    static LocalFeedItem detectedApplication(
        const QJsonObject& entry, const QString& directory, const QString& channelId, const std::optional<QString>& uninstallerFile);
    // As detectedApplication, for a folder already in canonical form: a
    // detection resolves each tool's folder once.
    static LocalFeedItem detectedApplicationInCanonicalFolder(const QJsonObject& entry, const QString& canonicalDirectory,
        const QString& channelId, const std::optional<QString>& uninstallerFile);
    static std::optional<LocalFeedItem> fromFeedItem(const RemoteFeedItem& item);

    QString getInstallDir() const;
    QString getApplicationDir() const;
    QString getChannelId() const;
    bool isDetected() const;
    bool isInstalled() const { return !isDetected(); }
    std::optional<QString> getWindowsUninstallerFile() const;
    std::optional<bool> getRunAsAdministrator() const;
    QString getApplicationType() const { return m_item.getApplicationType(); }
    QString getBuild() const { return m_item.getBuild(); }
    const RemoteFeedItem& getFeedItem() const { return m_item; }
    QJsonObject toJson(bool forPage) const { return m_item.toJson(forPage); }

    static QString getFeedItemFile(const QString& directory);
    QString getFeedItemFile() const { return getFeedItemFile(getInstallDir()); }

    LocalChannel getChannel() const;
    bool isValid() const;
    bool canBeUninstalled() const;

    bool operator==(const LocalFeedItem& other) const { return m_item == other.m_item; }
    bool operator!=(const LocalFeedItem& other) const { return !(*this == other); }
    bool isEqualByInstallDir(const LocalFeedItem& other) const;
    bool isEqualByInstallDir(const QJsonObject& other) const;
    static bool compareByVersion(const LocalFeedItem& a, const LocalFeedItem& b);

    LocalFeedItem withRunAsAdministrator(bool runAsAdministrator) const;
    std::optional<LocalFeedItem> weave(const std::function<std::optional<QJsonObject>(const QJsonObject&)>& function) const;

    QString toDebugString() const;

private:
    QString stringKey(const QString& key) const;

    RemoteFeedItem m_item;
};

QDebug operator<<(QDebug debug, const LocalFeedItem& item);

// The first item of the given application type (exact match), if any.
std::optional<LocalFeedItem> findVsFeedItem(const QList<LocalFeedItem>& items, const QString& applicationType);
// The items whose feed entry says they dominate the application type (any case).
QList<LocalFeedItem> findDominatingActivationItems(const QList<LocalFeedItem>& items, const QString& applicationType);

Q_DECLARE_METATYPE(LocalFeedItem)
