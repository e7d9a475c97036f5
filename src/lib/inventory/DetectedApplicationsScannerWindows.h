#pragma once

#include "inventory/DetectedApplicationsScanner.h"
#include "inventory/VisualStudio2017Instance.h"

#include <QList>
#include <QMap>
#include <QString>

// Tools installed outside the program on Windows: the maker's tools named
// by the uninstall entries of the registry, and every installed Visual
// Studio with its extra configuration hives.
class DetectedApplicationsScannerWindows : public DetectedApplicationsScanner {
public:
    // Visual Studio version keys and the years they were sold under.
    static const QMap<QString, QString> ourVsMarketingVersionsMap;

    void scan() override;

    // The Visual Studio 2017+ part of the scan, over the given instances.
    void scanVisualStudio2017Instances(const QList<VisualStudio2017Instance>& instances);

private:
    void scanUninstallEntries();
    void scanVisualStudioVersions();
};
