/*
 * Walks the list of builds once, in order, and tries to remove each one that isProtected() does
 * not hold back. A removal that fails adds its text to one string, and that string alone decides
 * at the end whether start() reports success or an error.
 */
#include "packages/ApplicationCleanUpAction.h"

#include "packages/ApplicationRemoveBuildAction.h"

#include <QDebug>
#include <QDir>

ApplicationCleanUpAction::ApplicationCleanUpAction(const QList<LocalFeedItem>& items, const QList<QString>& protectedDirectories,
    const std::function<void(const LocalFeedItem&)>& onRemoved, ActionProgress* progress)
    : m_items(items)
    , m_progress(progress)
    , m_onRemoved(onRemoved)
{
    // Items carry canonical paths; a protected directory that is gone protects nothing.
    for (const QString& directory : protectedDirectories)
        m_protectedDirectories.append(QDir(directory).canonicalPath());
}

bool ApplicationCleanUpAction::isProtected(const LocalFeedItem& item) const
{
    const QString installDirectory = item.getInstallDir();
    // canonicalPath() gives an empty string for a directory that is gone, so the protected list
    // may hold empty entries. Without the isEmpty() test an item with no install directory would
    // match such an entry and be passed over.
    return !installDirectory.isEmpty() && m_protectedDirectories.contains(installDirectory);
}

Result<void> ApplicationCleanUpAction::start()
{
    QString errors;
    for (const LocalFeedItem& item : m_items) {
        if (isProtected(item)) {
            qInfo().noquote() << "Will not remove " + item.getFeedItem().getPresentableFullNameAndVersion()
                    + ". It is the active build or it is stored for instant rollback.";
            continue;
        }
        qInfo() << "Uninstalling " << item;
        ApplicationRemoveBuildAction removal(
            item, [this, &item]() { m_onRemoved(item); }, m_progress);
        const Result<void> removed = removal.start();
        if (!removed.ok) {
            qWarning() << "Unable to remove" << item.getInstallDir() << removed.error;
            errors += removed.error;
        }
    }
    if (errors.isEmpty())
        return valueResult();
    return errorResult(errors);
}
