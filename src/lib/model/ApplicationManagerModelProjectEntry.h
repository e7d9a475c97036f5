#pragma once

#include "toolconfig/Project.h"

#include <QJsonObject>

class ApplicationPendingActions;

// One recent project of the model with the tools that can open it. The page
// names it by its key, "project-" and the project's full path.
class ApplicationManagerModelProjectEntry {
public:
    // An empty entry, only for holders such as Option.
    ApplicationManagerModelProjectEntry() = default;
    explicit ApplicationManagerModelProjectEntry(const Project& project);

    Project getProject() const { return m_project; }
    // The page's project object carries this entry's key (exact text).
    bool matchesJSON(const QJsonObject& pageProject) const;
    void sortItems() { }

    static bool compareForFeed(const ApplicationManagerModelProjectEntry& a, const ApplicationManagerModelProjectEntry& b);
    // Project entries show no progress; the registry is not used.
    QJsonObject toJSON(ApplicationPendingActions* pendingActions) const;

private:
    QString key() const;
    int defaultOpenItemPosition() const;

    Project m_project;
};
