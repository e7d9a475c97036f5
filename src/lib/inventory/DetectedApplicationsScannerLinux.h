#pragma once

#include "inventory/DetectedApplicationsScanner.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// Finds tools installed without the program through the desktop entries their
// installs register: an entry whose window class is the maker's names the
// tool's launcher, and the folder above its "bin" is the install folder.
class DetectedApplicationsScannerLinux final : public DetectedApplicationsScanner {
public:
    using DesktopEntryCallback = std::function<void(const QString& path, const QMap<QString, QString>& entry)>;

    static const QString WINDOW_CLASS_PREFIX;

    void scan() override;

    // Every existing folder that may hold desktop entries, in search order.
    static QStringList getAllDesktopEntriesLocations();
    // Hands every readable desktop entry of the folders (all locations when
    // the list is empty) to the callback, on this thread, in listing order.
    static void walkDesktopEntriesLocations(const DesktopEntryCallback& callback, const QStringList& directories);
    static QSet<QString> findInstallDirs(const QStringList& directories);
};
