#pragma once

#include "feeds/RemoteFeedItem.h"
#include "feeds/RemotePatchItem.h"
#include "inventory/LocalFeedItem.h"
#include "model/ApplicationManagerModelLocalEntry.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class ApplicationPackagePatchesGraph;
class LocalApplicationsHistory;

// Small feed entries for the model tests. A build "B" of the tool "T" is
// {"id": T, "version": B, "build": B, "name": T + " tool", "package": ...};
// the quality and major-version objects are added only when their order
// value is above 0.
struct EntrySpec {
    QString type;
    QString build;
    int qualityOrder = 1;
    int majorOrder = 1;
    qint64 packageSize = 1000;
};

QJsonObject feedEntry(const EntrySpec& shape);
RemoteFeedItem feedItem(const EntrySpec& shape);
QJsonObject qualityObject(int order);
QJsonObject majorVersionObject(int order);

// A build of a managed channel under <root>/apps/<type>/<channel>/<build>;
// nothing is written to disk.
LocalFeedItem managedItem(const QString& root, const QString& channelId, const EntrySpec& shape);
// A tool found on the machine at <root>/found/<type>-<build>, channel "LOCAL" + build.
LocalFeedItem detectedItem(const QString& root, const EntrySpec& shape);

// A managed build written to disk with the runtime a patch needs, so that
// the patch graph can start from it.
LocalFeedItem patchableBuild(const QString& root, const QString& channelId, const EntrySpec& shape);

RemotePatchItem patchItem(const QString& type, const QString& from, const QString& to, qint64 size);

// A small PNG as a data URL, and the id the icon registry gives it.
QString iconDataUrl();
QString iconId();

// Channel settings with a stored filter; order values of 0 leave the quality
// or the major version out.
struct FilterSpec {
    QString type;
    int qualityOrder = 0;
    int majorOrder = 0;
    QStringList skipped = {};
};
QJsonObject channelSettings(const FilterSpec& filter);

// One channel run through the model builder's steps, in its order.
struct LocalEntrySetup {
    QList<LocalFeedItem> items; // the first makes the entry; the others are offered after it
    QJsonObject settings;
    QList<RemoteFeedItem> offered;
    const ApplicationPackagePatchesGraph* graph = nullptr;
    std::optional<RemoteFeedItem> reinstall;
    bool promoteUninstall = false;
    std::optional<QList<LocalFeedItem>> openItems; // none: the root item alone
    int index = 0;
};
ApplicationManagerModelLocalEntry buildLocalEntry(const LocalEntrySetup& setup, LocalApplicationsHistory& history);
