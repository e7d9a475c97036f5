#pragma once

#include "model/ModelUpdateReason.h"

class ApplicationManagerModel;

// Rebuilds the model. Rebuilding reads every channel from disk, so callers run
// updateModel on a worker thread.
class ApplicationManagerModelController {
public:
    // Rebuilds and stores the model and returns the model now current.
    virtual ApplicationManagerModel updateModel(ModelUpdateReason reason) = 0;
    // The stored model, without rebuilding.
    virtual ApplicationManagerModel getModel() = 0;

protected:
    ~ApplicationManagerModelController() = default;
};
