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

    QString getName() const { return m_name; }
    QString getFullPath() const { return m_fullPath; }
    QString getDisplayPath() const { return m_displayPath; }
    // Encoded on each call.
    QString getIconUrl() const { return m_icon.dataUrl(); }
    QDateTime getLastModified() const { return m_lastModified; }

    QList<OpenItem> openItems() const { return m_openItemList; }
    // Appends the item unless an equal one is already there.
    void appendOpenItem(const OpenItem& item);
    // Takes in the other project's open items, in its order; nothing else.
    void merge(const Project& other);
    void sortOpenItems();

    void setFavorite(bool favorite) { this->m_favorite = favorite; }
    bool isFavorite() const { return m_favorite; }
    // {"application_id": type, "channel_id": channel}, kept as given.
    void setDefaultOpenItemKey(const QJsonObject& key) { m_defaultOpenItemKey = key; }
    QJsonObject getDefaultOpenItemKey() const { return m_defaultOpenItemKey; }

    QList<VcsInfo> getVcsInfo() const { return m_vcsInfos; }
    // Appends the remote unless an equal one is already there.
    void addVcsItem(const VcsInfo& info);
    bool hasVcs() const { return !m_vcsInfos.isEmpty(); }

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
    QString m_name;
    QString m_fullPath;
    QString m_displayPath;
    ProjectIcon m_icon;
    QDateTime m_lastModified;
    QList<OpenItem> m_openItemList;
    bool m_favorite = false;
    QJsonObject m_defaultOpenItemKey;
    QList<VcsInfo> m_vcsInfos;
};

QDebug operator<<(QDebug debug, const Project& project);

Q_DECLARE_METATYPE(Project)
