/*
 * Combines filters by logical "and": members are asked in the order they were added, and the first
 * rejection ends the check.
 */
#include "model/ApplicationFilters.h"

ApplicationFilters::ApplicationFilters(QObject* parent)
    : ApplicationFilter(parent)
{
}

void ApplicationFilters::addFilter(ApplicationFilter* filter)
{
    m_filters.append(filter);
    // Only the pointer's value is used once the member is gone.
    connect(
        filter, &QObject::destroyed, this, [this, filter]() { m_filters.removeAll(filter); }, Qt::QueuedConnection);
}

bool ApplicationFilters::acceptImpl(const QString& applicationType)
{
    for (ApplicationFilter* filter : qAsConst(m_filters)) {
        if (!filter->acceptImpl(applicationType))
            return false;
    }
    // Also reached without members, so an empty composite accepts every type.
    return true;
}
