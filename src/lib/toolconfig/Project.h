#pragma once

#include "toolconfig/OpenItem.h"
#include "toolconfig/ProjectIcon.h"
#include "toolconfig/VcsInfo.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

// One recent project: where it lies, how the user sees it, the tools that can
// open it, the one it opens with by default and its version-control remotes.
// Its full path is its identity.
class Project {
public:
    Project() = default;
    Project(
        const QString& name, const QString& fullPath, const QString& displayPath, const QString& iconUrl, const QDateTime& lastModified);
    Project(
        const QString& name, const QString& fullPath, const QString& displayPath, const ProjectIcon& icon, const QDateTime& lastModified);

    QString getName() const { return name; }
    QString getFullPath() const { return fullPath; }
    QString getDisplayPath() const { return displayPath; }
    // Encoded on each call.
    QString getIconUrl() const { return icon.dataUrl(); }
    QDateTime getLastModified() const { return lastModified; }

    QList<OpenItem> openItems() const { return openItemList; }
    // Appends the item unless an equal one is already there.
    void appendOpenItem(const OpenItem& item);
    // Takes in the other project's open items, in its order; nothing else.
    void merge(const Project& other);
    void sortOpenItems();
    void removeOpenItems();

    void setFavorite(bool favorite) { this->favorite = favorite; }
    bool isFavorite() const { return favorite; }
    // {"application_id": type, "channel_id": channel}, kept as given.
    void setDefaultOpenItemKey(const QJsonObject& key) { defaultOpenItemKey = key; }
    QJsonObject getDefaultOpenItemKey() const { return defaultOpenItemKey; }

    QList<VcsInfo> getVcsInfo() const { return vcsInfos; }
    // Appends the remote unless an equal one is already there.
    void addVcsItem(const VcsInfo& info);
    bool hasVcs() const { return !vcsInfos.isEmpty(); }

    // The project's own members for the page; registers its icon with the
    // icon registry and carries the id. Open items are added by the model.
    QJsonObject toJson() const;

    // Orderings: true when a comes before b.
    // Newest first; equal times by name.
    static bool compareByTime(const Project& a, const Project& b);
    static bool compareLexical(const Project& a, const Project& b);
    // The page's order: favourites by name first, then newest first.
    static bool compareForFeed(const Project& a, const Project& b);

    bool operator==(const Project& other) const;
    bool operator!=(const Project& other) const { return !(*this == other); }

private:
    QString name;
    QString fullPath;
    QString displayPath;
    ProjectIcon icon;
    QDateTime lastModified;
    QList<OpenItem> openItemList;
    bool favorite = false;
    QJsonObject defaultOpenItemKey;
    QList<VcsInfo> vcsInfos;
};

QDebug operator<<(QDebug debug, const Project& project);

Q_DECLARE_METATYPE(Project)
