#pragma once

#include "inventory/LocalFeedItem.h"
#include "toolconfig/Project.h"
#include "toolconfig/ProjectSource.h"

#include <QList>
#include <QReadWriteLock>
#include <QSharedPointer>

class LocalFeedItemsProvider;

// The Visual Studio solutions the user opened recently, read from the
// recently-used lists each installed Visual Studio version keeps in the
// user's registry. Each solution that still exists opens with its Visual
// Studio and with every installed .NET IDE. Searches run on worker threads
// of their own, when the installed .NET IDEs change or when asked; off
// Windows they find nothing.
class VisualStudioProjectSource : public ProjectSource {
    Q_OBJECT
public:
    // The application type of the .NET IDE.
    static const QString DOT_NET_IDE_TYPE;

    // Only the detected tools of `applications` are read.
    VisualStudioProjectSource(const LocalFeedItemsProvider* applications, QObject* parent);

    void setModel(const ApplicationManagerModel& model) override;
    void forcedSearch() override;

    // Starts one search on a new worker thread and returns.
    void findProjects(ProjectsUpdateReason reason);

private:
    QList<Project> findProjects() const;
    // The solutions of one version's list; `vsItem` opens them.
    QList<Project> findSolutions(const QString& listKey, const QString& separator, const LocalFeedItem& vsItem) const;
    QList<LocalFeedItem> dotNetIdeItems() const;

    const LocalFeedItemsProvider* const m_applications;
    mutable QReadWriteLock m_lock;
    QSharedPointer<const QList<LocalFeedItem>> m_dotNetIdeItems;
};
