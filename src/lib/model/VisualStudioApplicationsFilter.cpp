/*
 * Rejects an application type exactly when VisualStudio::isVisualStudioApplicationType recognises
 * it, and lets the other types pass.
 */
#include "model/VisualStudioApplicationsFilter.h"

#include "inventory/VisualStudio.h"

VisualStudioApplicationsFilter::VisualStudioApplicationsFilter(QObject* parent)
    : ApplicationFilter(parent)
{
}

bool VisualStudioApplicationsFilter::acceptImpl(const QString& applicationType)
{
    return !VisualStudio::isVisualStudioApplicationType(applicationType);
}
