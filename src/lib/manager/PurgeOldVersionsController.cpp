/*
 * Joins two signals through one flag: an application update sets it, and the next re-read of the
 * local feed runs the purge and clears it. The flag is read and written under m_mutex, which is
 * also held during the purge.
 */
#include "manager/PurgeOldVersionsController.h"

#include "manager/ApplicationManager.h"
#include "model/ApplicationManagerModelHolderFacade.h"

#include <QMutexLocker>

PurgeOldVersionsController::PurgeOldVersionsController(
    ApplicationManager* applicationManager, ApplicationManagerModelHolderFacade* modelFacade, QObject* parent)
    : QObject(parent)
    , m_applicationManager(applicationManager)
{
    connect(m_applicationManager, &ApplicationManager::onApplicationUpdated, this, [this]() {
        QMutexLocker locker(&m_mutex);
        // QMutexLocker tests the mutex's address for null, so the analyzer takes this for null on one branch.
        m_purgePending = true; // NOLINT(clang-analyzer-core.NullDereference)
    });
    connect(modelFacade, &ApplicationManagerModelHolderFacade::onModelUpdated, this,
        [this](ModelUpdateReason reason) { onModelUpdated(reason); });
}

void PurgeOldVersionsController::onModelUpdated(ModelUpdateReason reason)
{
    // Model updates for other reasons leave the flag set, so the purge keeps waiting for the local
    // feed.
    if (reason != LOCAL_FEED_UPDATED)
        return;
    QMutexLocker locker(&m_mutex);
    if (!m_purgePending)
        return;
    m_applicationManager->purgeOldVersions(true);
    m_purgePending = false;
}
