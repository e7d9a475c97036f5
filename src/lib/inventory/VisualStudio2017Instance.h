#pragma once

#include <QString>

// One installed Visual Studio 2017 or later.
struct VisualStudio2017Instance {
    QString instanceId;
    QString displayName;
    QString installationVersion;
    QString installationPath;
};
