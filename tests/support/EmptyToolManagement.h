/*
 * Gives test doubles of ToolManagement a base with the interface's operations already overridden,
 * so that a double states only those its test watches. Tools, items, projects and settings pass
 * through as JSON objects. Failures of activateApplication and openUserVmOptionsFile travel back
 * in a Result, while most other operations return nothing, so a test has to follow those through
 * an override.
 */
#pragma once

#include "manager/ToolManagement.h"

// A tool manager without tools: every operation does nothing, the statuses
// are empty and nothing has an update. Doubles derive from it and override
// what their test follows.
class EmptyToolManagement : public ToolManagement {
public:
    void scheduleApplicationsListRefresh(ModelUpdateReason reason) override;
    QJsonObject getApplicationStatuses() override;
    // Const here and in getOldVersions(): an override in a double must be const too, and one that
    // counts or records its calls needs mutable fields for that.
    std::optional<PageModelParts> applicationStatusesParts(const QJsonObject& statuses) const override;
    int getUpdatesCount() override;
    QString installApplication(const QJsonObject& tool, const QJsonObject& item) override;
    void uninstallApplication(const QJsonObject& tool) override;
    Result<void> activateApplication(const QJsonObject& tool, const QJsonObject& item) override;
    void openProject(const QJsonObject& project, const QJsonObject& item) override;
    void updateApplication(const QJsonObject& tool) override;
    void updateLocalApplication(const QJsonObject& tool) override;
    void updateAllInstalledApplications() override;
    void rollbackApplication(const QJsonObject& tool) override;
    void downgradeApplication(const QJsonObject& tool) override;
    void skipDefaultUpdateItem(const QJsonObject& tool) override;
    void renameApplication(const QJsonObject& tool, const QString& name) override;
    void reorderTools(const QJsonArray& tools, const QString& kind) override;
    void reorderSubitems(const QJsonObject& tool, const QJsonArray& subitems) override;
    Result<void> openUserVmOptionsFile(const QJsonObject& tool) override;
    void applySettingsModel(const QJsonObject& tool, const QJsonObject& settings) override;
    void saveChannelSettings(const QJsonObject& tool, const QJsonObject& settings) override;
    void purgeOldVersions(bool silent) override;
    QStringList getOldVersions() const override;
};
