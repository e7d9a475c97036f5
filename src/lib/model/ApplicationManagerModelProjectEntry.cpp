/*
 * Makes the page's object for a recent project and recognises the project again from the object
 * the page sends. Both directions use key(), so they cannot drift apart. toJSON and
 * defaultOpenItemPosition both number the open items by their place in the project's list, which
 * is how the default key finds its item.
 */
#include "model/ApplicationManagerModelProjectEntry.h"

#include <QJsonArray>

ApplicationManagerModelProjectEntry::ApplicationManagerModelProjectEntry(const Project& project)
    : m_project(project)
{
}

QString ApplicationManagerModelProjectEntry::key() const { return QStringLiteral("project-") + m_project.getFullPath(); }

bool ApplicationManagerModelProjectEntry::matchesJSON(const QJsonObject& pageProject) const
{
    // A missing key reads as an empty string, which never matches because key() starts with
    // "project-".
    return pageProject.value(QStringLiteral("key")).toString() == key();
}

bool ApplicationManagerModelProjectEntry::compareForFeed(
    const ApplicationManagerModelProjectEntry& a, const ApplicationManagerModelProjectEntry& b)
{
    return Project::compareForFeed(a.m_project, b.m_project);
}

// With no match the position stays 0, the first item. If the second item has the wanted type and
// channel, the result is 1 and toJSON names "entry-1".
int ApplicationManagerModelProjectEntry::defaultOpenItemPosition() const
{
    const QJsonObject wanted = m_project.getDefaultOpenItemKey();
    const QString applicationId = wanted.value(QStringLiteral("application_id")).toString();
    const QString channelId = wanted.value(QStringLiteral("channel_id")).toString();
    const QList<OpenItem> items = m_project.openItems();
    int position = 0;
    for (int i = 0; i < items.size(); ++i) {
        // The last match wins.
        if (items[i].getApplicationType() == applicationId && items[i].getChannelId() == channelId)
            position = i;
    }
    return position;
}

QJsonObject ApplicationManagerModelProjectEntry::toJSON(ApplicationPendingActions* pendingActions) const
{
    Q_UNUSED(pendingActions)
    QJsonArray openItems;
    int position = 0;
    for (const OpenItem& item : m_project.openItems()) {
        QJsonObject object = item.toJson();
        object.insert(QStringLiteral("key"), QStringLiteral("entry-%1").arg(position++));
        openItems.append(object);
    }
    return QJsonObject {
        { QStringLiteral("key"), key() },
        { QStringLiteral("project"), m_project.toJson() },
        { QStringLiteral("open_items"), openItems },
        { QStringLiteral("default_open_item_key"), QStringLiteral("entry-%1").arg(defaultOpenItemPosition()) },
    };
}
