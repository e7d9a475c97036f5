#include "toolconfig/Project.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

Project::Project(
    const QString& name, const QString& fullPath, const QString& displayPath, const QString& iconUrl, const QDateTime& lastModified)
    : Project(name, fullPath, displayPath, ProjectIcon::fromUrl(iconUrl), lastModified)
{
}

Project::Project(
    const QString& name, const QString& fullPath, const QString& displayPath, const ProjectIcon& icon, const QDateTime& lastModified)
    : name(name)
    , fullPath(fullPath)
    , displayPath(displayPath)
    , icon(icon)
    , lastModified(lastModified)
{
}

void Project::appendOpenItem(const OpenItem& item)
{
    if (!openItemList.contains(item))
        openItemList.append(item);
}

void Project::merge(const Project& other)
{
    for (const OpenItem& item : other.openItemList)
        appendOpenItem(item);
}

void Project::sortOpenItems() { std::sort(openItemList.begin(), openItemList.end(), OpenItem::compare); }

void Project::removeOpenItems() { openItemList.clear(); }

void Project::addVcsItem(const VcsInfo& info)
{
    if (!vcsInfos.contains(info))
        vcsInfos.append(info);
}

QJsonObject Project::toJson() const
{
    QJsonArray vcs;
    for (const VcsInfo& info : vcsInfos)
        vcs.append(info.toJson());
    QJsonObject object {
        { QStringLiteral("name"), name },
        { QStringLiteral("full_path"), fullPath },
        { QStringLiteral("display_path"), displayPath },
        { QStringLiteral("is_favorite"), favorite },
        { QStringLiteral("last_modified"), QJsonValue(lastModified.toMSecsSinceEpoch()) },
        { QStringLiteral("vcs_info"), vcs },
    };
    if (!icon.isEmpty())
        object.insert(QStringLiteral("icon_url"), icon.registeredId());
    return object;
}

bool Project::compareByTime(const Project& a, const Project& b)
{
    if (b.lastModified < a.lastModified)
        return true;
    if (a.lastModified < b.lastModified)
        return false;
    return a.name < b.name;
}

bool Project::compareLexical(const Project& a, const Project& b) { return a.name < b.name; }

bool Project::compareForFeed(const Project& a, const Project& b)
{
    if (a.favorite != b.favorite)
        return a.favorite;
    if (a.favorite)
        return a.name < b.name;
    return compareByTime(a, b);
}

bool Project::operator==(const Project& other) const
{
    return name == other.name && displayPath == other.displayPath && fullPath == other.fullPath && icon == other.icon
        && lastModified == other.lastModified && openItemList == other.openItemList && favorite == other.favorite
        && defaultOpenItemKey == other.defaultOpenItemKey && vcsInfos == other.vcsInfos;
}

QDebug operator<<(QDebug debug, const Project& project)
{
    QDebugStateSaver saver(debug);
    debug.noquote() << QString::fromUtf8(QJsonDocument(project.toJson()).toJson(QJsonDocument::Compact));
    return debug;
}
