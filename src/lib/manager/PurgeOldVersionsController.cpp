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
        m_purgePending = true;
    });
    connect(modelFacade, &ApplicationManagerModelHolderFacade::onModelUpdated, this,
        [this](ModelUpdateReason reason) { onModelUpdated(reason); });
}

void PurgeOldVersionsController::onModelUpdated(ModelUpdateReason reason)
{
    if (reason != LOCAL_FEED_UPDATED)
        return;
    QMutexLocker locker(&m_mutex);
    if (!m_purgePending)
        return;
    m_applicationManager->purgeOldVersions(true);
    m_purgePending = false;
}
