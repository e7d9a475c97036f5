#pragma once

#include "inventory/VisualStudio2017Instance.h"

#include <QList>

// The Visual Studio 2017+ installations of the machine.
class VisualStudio2017 {
public:
    VisualStudio2017() = delete;

    // Windows keeps its own register of these installations; this build has
    // no access to it and lists none.
    static QList<VisualStudio2017Instance> enumerateInstances();
};
