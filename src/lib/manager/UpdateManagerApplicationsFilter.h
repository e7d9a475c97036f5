#pragma once

#include "model/ApplicationFilter.h"

class UpdateManager;

// Keeps the program's own type, which the feeds list for its self-update,
// out of the model's tool lists.
class UpdateManagerApplicationsFilter : public ApplicationFilter {
    Q_OBJECT
public:
    // The update manager is the parent.
    explicit UpdateManagerApplicationsFilter(UpdateManager* updateManager);

    bool acceptImpl(const QString& applicationType) override;
};
