/*
 * Tool management without any tools: queries answer with empty values, commands ignore their
 * arguments and change nothing, and those that return a Result report success. No method keeps
 * state, so the calls may come in any order and the answers stay the same.
 */
#include "support/EmptyToolManagement.h"

void EmptyToolManagement::scheduleApplicationsListRefresh(ModelUpdateReason) { }

QJsonObject EmptyToolManagement::getApplicationStatuses() { return {}; }

// No value at all, which a caller can tell apart from parts that are present but empty.
std::optional<PageModelParts> EmptyToolManagement::applicationStatusesParts(const QJsonObject&) const { return std::nullopt; }

int EmptyToolManagement::getUpdatesCount() { return 0; }

QString EmptyToolManagement::installApplication(const QJsonObject&, const QJsonObject&) { return {}; }

void EmptyToolManagement::uninstallApplication(const QJsonObject&) { }

// Success although nothing was started: a caller that checks the Result takes its normal path, not
// its error path.
Result<void> EmptyToolManagement::activateApplication(const QJsonObject&, const QJsonObject&) { return valueResult(); }

void EmptyToolManagement::openProject(const QJsonObject&, const QJsonObject&) { }

void EmptyToolManagement::updateApplication(const QJsonObject&) { }

void EmptyToolManagement::updateLocalApplication(const QJsonObject&) { }

void EmptyToolManagement::updateAllInstalledApplications() { }

void EmptyToolManagement::rollbackApplication(const QJsonObject&) { }

void EmptyToolManagement::downgradeApplication(const QJsonObject&) { }

void EmptyToolManagement::skipDefaultUpdateItem(const QJsonObject&) { }

void EmptyToolManagement::renameApplication(const QJsonObject&, const QString&) { }

void EmptyToolManagement::reorderTools(const QJsonArray&, const QString&) { }

void EmptyToolManagement::reorderSubitems(const QJsonObject&, const QJsonArray&) { }

Result<void> EmptyToolManagement::openUserVmOptionsFile(const QJsonObject&) { return valueResult(); }

void EmptyToolManagement::applySettingsModel(const QJsonObject&, const QJsonObject&) { }

void EmptyToolManagement::saveChannelSettings(const QJsonObject&, const QJsonObject&) { }

void EmptyToolManagement::purgeOldVersions(bool) { }

QStringList EmptyToolManagement::getOldVersions() const { return {}; }
