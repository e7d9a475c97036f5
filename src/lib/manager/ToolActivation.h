#pragma once

#include "foundation/Result.h"
#include "inventory/LocalFeedItem.h"
#include "manager/ToolActionContext.h"

#include <QJsonObject>
#include <QList>
#include <QString>

class LocalApplications;
class ProjectsManager;
class SettingsManager;
class StatisticsManager;

// Starts installed tools: from the page, with a recent project, or from a URL
// of the program's scheme. The start itself runs on a worker; failures are
// shown to the user.
class ToolActivation {
public:
    struct Dependencies {
        ToolActionContext actions;
        LocalApplications* localApplications = nullptr;
        SettingsManager* settingsManager = nullptr;
        ProjectsManager* projectsManager = nullptr;
        StatisticsManager* statistics = nullptr;
    };

    explicit ToolActivation(const Dependencies& dependencies);

    // Fails at once, for the tool's row, when the tool cannot be found or its
    // install location may not be started from; the start itself reports later.
    Result<void> activateApplication(const QJsonObject& tool, const QJsonObject& item);
    void openProject(const QJsonObject& project, const QJsonObject& item);
    // Starts the installed tool that a URL of the program's scheme addresses
    // by its host, with the URL or with the local project of the repository
    // it names.
    void activateProtocol(const QString& url) const;
    // The installed item for an activation host; `url` is only logged.
    Result<LocalFeedItem> getActivateApplicationByURL(const QString& url, const QString& host, const QString& project) const;

    // The items whose feed entry lists `applicationType` (any letter case) in
    // "activation"."dominates", in the order of `items`, once per match.
    static QList<LocalFeedItem> findDominatingActivationItem(const QList<LocalFeedItem>& items, const QString& applicationType);

private:
    void startTool(const LocalFeedItem& item);
    void startProject(const LocalFeedItem& tool, const QString& path);
    void startFromProtocol(
        const LocalFeedItem& item, const QString& url, const QString& host, bool hasRepository, const QString& repository) const;

    const ToolActionContext m_actions;
    LocalApplications* const m_localApplications;
    SettingsManager* const m_settingsManager;
    ProjectsManager* const m_projectsManager;
    StatisticsManager* const m_statistics;
};
