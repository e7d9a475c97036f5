#pragma once

#include "feeds/RemoteFeedItem.h"
#include "foundation/Result.h"
#include "inventory/KnownProducts.h"
#include "inventory/LocalFeedItem.h"

#include <QList>
#include <QString>

// Finds builds of the maker's tools that were installed without the program.
// Made for one detection and dropped afterwards: start() takes the products
// the feed names, then the platform's scan() turns candidate install folders
// into detected items.
class DetectedApplicationsScanner {
public:
    // The "build.txt" of an install names its product and build; anything
    // larger than this is not such a file.
    static constexpr qint64 MAX_BUILD_FILE_SIZE = 1024;
    static const QString BUILD_FILE_NAME;
    static const QString CHANNEL_ID_PREFIX;

    DetectedApplicationsScanner() = default;
    virtual ~DetectedApplicationsScanner() = default;
    DetectedApplicationsScanner(const DetectedApplicationsScanner&) = delete;
    DetectedApplicationsScanner& operator=(const DetectedApplicationsScanner&) = delete;

    // Call once per scanner.
    Result<QList<LocalFeedItem>> start(const QList<RemoteFeedItem>& feed);
    Result<QList<LocalFeedItem>> start(const KnownProducts& products);

    // Finds candidate install folders; runs after the products are known.
    virtual void scan();

    bool canBeOstrandApplicationName(QString name) const;
    void addFeedItem(const LocalFeedItem& item);
    void scanApplicationByInstallDir(const QString& directory);
    // `installDirectory` in canonical form, as scanApplicationByInstallDir gives it.
    void scanApplicationBuildTxt(const QString& installDirectory, const QString& buildFile);

private:
    KnownProducts m_products;
    QList<LocalFeedItem> m_detectedItems;
};
