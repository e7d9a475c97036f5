#pragma once

#include "model/ApplicationFilter.h"

#include <QList>

// Rejects a type as soon as one member rejects it. Members are added at
// start-up, before the first rebuild; rebuild threads then read the list
// without a lock. The composite does not own its members and forgets one
// that is destroyed.
class ApplicationFilters : public ApplicationFilter {
    Q_OBJECT
public:
    explicit ApplicationFilters(QObject* parent);

    void addFilter(ApplicationFilter* filter);

    bool acceptImpl(const QString& applicationType) override;

private:
    QList<ApplicationFilter*> m_filters;
};
