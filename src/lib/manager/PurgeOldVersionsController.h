#pragma once

#include "model/ModelUpdateReason.h"

#include <QMutex>
#include <QObject>

class ApplicationManager;
class ApplicationManagerModelHolderFacade;

// Purges old builds silently once the installed tools have been re-read after
// an update; several updates before that re-read cause one purge.
class PurgeOldVersionsController : public QObject {
    Q_OBJECT
public:
    PurgeOldVersionsController(ApplicationManager* applicationManager, ApplicationManagerModelHolderFacade* modelFacade, QObject* parent);

private:
    void onModelUpdated(ModelUpdateReason reason);

    QMutex m_mutex;
    ApplicationManager* const m_applicationManager;
    bool m_purgePending = false;
};
