#pragma once

#include "feeds/RemoteFeedItem.h"
#include "foundation/UpdateManagerFilter.h"
#include "manager/UpdateManagerDecision.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

class Capabilities;
class RemoteApplicationsAccess;
class SelfSettingsAccess;

// Decides from the current remote feed and the self-update settings whether a
// newer build of the program is on offer, and builds the page's status for it.
// Works on copies only, so it may run on any thread.
class UpdateManagerLocalApplicationsFilter {
public:
    UpdateManagerLocalApplicationsFilter(
        RemoteApplicationsAccess* remoteFeed, SelfSettingsAccess* settings, Capabilities* capabilities, const QString& currentVersion);

    UpdateManagerDecision compute() const;

private:
    RemoteApplicationsAccess* const m_remoteFeed;
    SelfSettingsAccess* const m_settings;
    Capabilities* const m_capabilities;
    const QString m_currentVersion;
};

// The newest build of the program that the filter accepts, when it is newer
// than currentVersion. Only the newest accepted build is compared.
std::optional<RemoteFeedItem> selectNextUpdate(
    const QString& currentVersion, const QList<RemoteFeedItem>& feed, const UpdateManagerFilter& filter);

// {"quality": {"levels": [...]}}: the "quality" objects of the program's own
// entries, one per order value in ascending order, the later entry winning.
QJsonObject filterOptionsJSON(const QList<RemoteFeedItem>& feed);
