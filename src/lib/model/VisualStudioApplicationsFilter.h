#pragma once

#include "model/ApplicationFilter.h"

// Keeps Visual Studio installations, which detection finds among the tools
// installed by other means, out of the model's tool lists.
class VisualStudioApplicationsFilter : public ApplicationFilter {
    Q_OBJECT
public:
    explicit VisualStudioApplicationsFilter(QObject* parent);

    bool acceptImpl(const QString& applicationType) override;
};
