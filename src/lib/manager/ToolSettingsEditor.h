#pragma once

#include "foundation/Result.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>

#include <functional>

class ApplicationHandler;
class ApplicationManagerModelHolder;
class ChannelSettingsManager;
class LocalApplications;
class Notifications;
class SettingsManager;
class SettingsModelSectionProvider;

// What the user changes of the installed tools: a channel's settings and
// name, the order of the tools and of their builds, automatic updates.
class ToolSettingsEditor {
public:
    struct Dependencies {
        ApplicationManagerModelHolder* modelHolder = nullptr;
        LocalApplications* localApplications = nullptr;
        Notifications* notifications = nullptr;
        ChannelSettingsManager* channelSettings = nullptr;
        SettingsManager* settingsManager = nullptr;
        QList<ApplicationHandler*> handlers;
        QList<SettingsModelSectionProvider*> sectionProviders;
        // Asks for a new model once settings sections were applied.
        std::function<void()> refreshModel;
    };

    explicit ToolSettingsEditor(const Dependencies& dependencies);

    void renameApplication(const QJsonObject& tool, const QString& name);
    // `kind` is "local" or "manual".
    void reorderTools(const QJsonArray& tools, const QString& kind);
    void reorderSubitems(const QJsonObject& tool, const QJsonArray& subitems);
    // Waits for the desktop's opener to start an editor (DesktopOpener): called from a worker.
    Result<void> openUserVmOptionsFile(const QJsonObject& tool);
    void applySettingsModel(const QJsonObject& tool, const QJsonObject& settings);
    void saveChannelSettings(const QJsonObject& tool, const QJsonObject& settings);
    void setAutoUpdateAllTools(bool enabled);

private:
    ApplicationManagerModelHolder* const m_modelHolder;
    LocalApplications* const m_localApplications;
    Notifications* const m_notifications;
    ChannelSettingsManager* const m_channelSettings;
    SettingsManager* const m_settingsManager;
    const QList<ApplicationHandler*> m_handlers;
    const QList<SettingsModelSectionProvider*> m_sectionProviders;
    const std::function<void()> m_refreshModel;
    QMutex m_orderLock;
};
