#include "model/ApplicationManagerModelProjectEntry.h"

#include <QJsonArray>

ApplicationManagerModelProjectEntry::ApplicationManagerModelProjectEntry(const Project& project)
    : project(project)
{
}

QString ApplicationManagerModelProjectEntry::key() const { return QStringLiteral("project-") + project.getFullPath(); }

bool ApplicationManagerModelProjectEntry::matchesJSON(const QJsonObject& pageProject) const
{
    return pageProject.value(QStringLiteral("key")).toString() == key();
}

bool ApplicationManagerModelProjectEntry::compareForFeed(
    const ApplicationManagerModelProjectEntry& a, const ApplicationManagerModelProjectEntry& b)
{
    return Project::compareForFeed(a.project, b.project);
}

int ApplicationManagerModelProjectEntry::defaultOpenItemPosition() const
{
    const QJsonObject wanted = project.getDefaultOpenItemKey();
    const QString applicationId = wanted.value(QStringLiteral("application_id")).toString();
    const QString channelId = wanted.value(QStringLiteral("channel_id")).toString();
    const QList<OpenItem> items = project.openItems();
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
    for (const OpenItem& item : project.openItems()) {
        QJsonObject object = item.toJson();
        object.insert(QStringLiteral("key"), QStringLiteral("entry-%1").arg(position++));
        openItems.append(object);
    }
    return QJsonObject {
        { QStringLiteral("key"), key() },
        { QStringLiteral("project"), project.toJson() },
        { QStringLiteral("open_items"), openItems },
        { QStringLiteral("default_open_item_key"), QStringLiteral("entry-%1").arg(defaultOpenItemPosition()) },
    };
}
