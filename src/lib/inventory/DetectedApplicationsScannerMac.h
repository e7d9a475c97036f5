#pragma once

#include "inventory/DetectedApplicationsScanner.h"

#include <QDir>
#include <QSet>
#include <QStringList>

// Tools installed outside the program on macOS: the application bundles
// anywhere below the system's and the user's "Applications" folders whose
// names look like the maker's tools.
class DetectedApplicationsScannerMac final : public DetectedApplicationsScanner {
public:
    // Walks "/Applications", then the user's own "Applications" folder.
    DetectedApplicationsScannerMac();
    explicit DetectedApplicationsScannerMac(const QStringList& applicationRoots);

    void scan() override;

    // Walks the folder and its sub-folders, following links, for bundles.
    // Bundles are never entered, and no folder is walked twice, so links
    // that lead back up end the walk.
    void scanDirectory(const QDir& dir);

private:
    QStringList m_applicationRoots;
    QSet<QString> m_walkedFolders;
};
