#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

class DriftelManager;
class HVAccount;
class HVPrivacyPolicy;
class OSIntegrationManager;
class ProgressManager;
class ProjectsManager;
class SettingsManager;
class StatisticsManager;
class ToolManagement;
class UIApiConnector;
class UpdateManager;

// What the page's methods work with: the parts of the program the page
// reaches, and the way to raise a page event.
struct PageContext {
    ToolManagement* tools = nullptr;
    UpdateManager* selfUpdate = nullptr;
    DriftelManager* driftel = nullptr;
    ProjectsManager* projects = nullptr;
    ProgressManager* progress = nullptr;
    HVAccount* account = nullptr;
    HVPrivacyPolicy* privacyPolicy = nullptr;
    StatisticsManager* statistics = nullptr;
    SettingsManager* settings = nullptr;
    OSIntegrationManager* osIntegration = nullptr;
    UIApiConnector* connector = nullptr;
    // Raises one page event (SelfApi::apiSignalInternal).
    std::function<void(const QString& name, const QJsonObject& data)> raise;
};
