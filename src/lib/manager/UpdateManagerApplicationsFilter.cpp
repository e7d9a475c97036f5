/*
 * Accepts an application type exactly when UpdateManager::isSelf rejects it, so both share one
 * definition of the program's type.
 */
#include "manager/UpdateManagerApplicationsFilter.h"

#include "manager/UpdateManager.h"

UpdateManagerApplicationsFilter::UpdateManagerApplicationsFilter(UpdateManager* updateManager)
    : ApplicationFilter(updateManager)
{
}

bool UpdateManagerApplicationsFilter::acceptImpl(const QString& applicationType) { return !UpdateManager::isSelf(applicationType); }
