/*
 * Holds a project's data, collects its open items and version control entries without duplicates,
 * and offers orderings and a JSON form. Adding and merging append at the end, so callers that need
 * sorted open items must sort afterwards. The JSON form also serves debug output, but it carries
 * less than equality compares.
 */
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
    : m_name(name)
    , m_fullPath(fullPath)
    , m_displayPath(displayPath)
    , m_icon(icon)
    , m_lastModified(lastModified)
{
}

void Project::appendOpenItem(const OpenItem& item)
{
    if (!m_openItemList.contains(item))
        m_openItemList.append(item);
}

// Takes over open items and nothing else: name, icon, times and version control entries stay this
// project's. Merging [b, c] into [a, b] gives [a, b, c].
void Project::merge(const Project& other)
{
    for (const OpenItem& item : other.m_openItemList)
        appendOpenItem(item);
}

void Project::sortOpenItems() { std::sort(m_openItemList.begin(), m_openItemList.end(), OpenItem::compare); }

void Project::addVcsItem(const VcsInfo& info)
{
    if (!m_vcsInfos.contains(info))
        m_vcsInfos.append(info);
}

// Open items and the default open item key are not written, so two unequal projects can give the
// same JSON.
QJsonObject Project::toJson() const
{
    QJsonArray vcs;
    for (const VcsInfo& info : m_vcsInfos)
        vcs.append(info.toJson());
    QJsonObject object {
        { QStringLiteral("name"), m_name },
        { QStringLiteral("full_path"), m_fullPath },
        { QStringLiteral("display_path"), m_displayPath },
        { QStringLiteral("is_favorite"), m_favorite },
        { QStringLiteral("last_modified"), QJsonValue(m_lastModified.toMSecsSinceEpoch()) },
        { QStringLiteral("vcs_info"), vcs },
    };
    // The key is absent for an empty icon, and its value is the icon's registered id.
    if (!m_icon.isEmpty())
        object.insert(QStringLiteral("icon_url"), m_icon.registeredId());
    return object;
}

// Newest first, and by name when the times are equal. Two projects with the same time and name
// compare false both ways, as sorting requires.
bool Project::compareByTime(const Project& a, const Project& b)
{
    if (b.m_lastModified < a.m_lastModified)
        return true;
    if (a.m_lastModified < b.m_lastModified)
        return false;
    return a.m_name < b.m_name;
}

bool Project::compareLexical(const Project& a, const Project& b) { return a.m_name < b.m_name; }

// Favorites come first, sorted by name whatever their times; the rest follow, newest first.
bool Project::compareForFeed(const Project& a, const Project& b)
{
    if (a.m_favorite != b.m_favorite)
        return a.m_favorite;
    if (a.m_favorite)
        return a.m_name < b.m_name;
    return compareByTime(a, b);
}

// Open items are compared in their order, so sorting one of two equal projects can make them
// differ.
bool Project::operator==(const Project& other) const
{
    return m_name == other.m_name && m_displayPath == other.m_displayPath && m_fullPath == other.m_fullPath && m_icon == other.m_icon
        && m_lastModified == other.m_lastModified && m_openItemList == other.m_openItemList && m_favorite == other.m_favorite
        && m_defaultOpenItemKey == other.m_defaultOpenItemKey && m_vcsInfos == other.m_vcsInfos;
}

QDebug operator<<(QDebug debug, const Project& project)
{
    // Puts the stream's quoting back on return, so noquote() doesn't affect what the caller prints
    // next.
    QDebugStateSaver saver(debug);
    debug.noquote() << QString::fromUtf8(QJsonDocument(project.toJson()).toJson(QJsonDocument::Compact));
    return debug;
}
