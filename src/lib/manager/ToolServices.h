#pragma once

#include <QList>
#include <QStringList>

#include <memory>

class ApplicationHandler;
class ApplicationManagerDiskSize;
class ApplicationManagerModelHolder;
class ApplicationManagerModelSignals;
class ApplicationPendingActions;
class ChannelSettingsManager;
class LocalApplications;
class LocalApplicationsActiveHandler;
class Notifications;
class OSLinks;
class PostInstallStepRunner;
class ProgressManager;
class ProjectsManager;
class RemoteApplications;
class SettingsManager;
class SettingsModelSectionProvider;
class StatisticsManager;
class ToolActivation;
class ToolInstaller;
class ToolRemover;
class ToolSettingsEditor;
class ToolUpdater;
class UpdateManager;

// The parts of the tool manager and its services. Every pointer is required
// (ToolServices::build checks them once); the lists may be empty.
struct ApplicationManagerDependencies {
    ApplicationManagerModelSignals* modelSignals = nullptr;
    LocalApplications* localApplications = nullptr;
    RemoteApplications* remoteApplications = nullptr;
    ProjectsManager* projectsManager = nullptr;
    ApplicationManagerModelHolder* modelHolder = nullptr;
    ApplicationManagerDiskSize* diskSize = nullptr;
    Notifications* notifications = nullptr;
    ProgressManager* progressManager = nullptr;
    ApplicationPendingActions* pendingActions = nullptr;
    ChannelSettingsManager* channelSettings = nullptr;
    SettingsManager* settingsManager = nullptr;
    UpdateManager* updateManager = nullptr;
    OSLinks* osLinks = nullptr;
    QList<ApplicationHandler*> handlers;
    LocalApplicationsActiveHandler* activeHandler = nullptr;
    QList<SettingsModelSectionProvider*> sectionProviders;
    StatisticsManager* statistics = nullptr;

    // The names of the parts left null.
    QStringList missing() const;
};

// One service per job on the user's tools, each built with only what it
// uses. The manager takes them over: the installer, the remover and the
// updater become its children, so that their progresses and signals live on
// its thread.
struct ToolServices {
    ToolServices();
    ToolServices(ToolServices&&) noexcept;
    ToolServices& operator=(ToolServices&&) noexcept;
    ~ToolServices();

    // Builds the services in the order each needs the ones before it. A part
    // left null is a fault of the caller's: it stops the program, naming the
    // part, before anything can run without it.
    static ToolServices build(const ApplicationManagerDependencies& parts);

    std::unique_ptr<PostInstallStepRunner> postInstall;
    std::unique_ptr<ToolActivation> activation;
    std::unique_ptr<ToolSettingsEditor> settingsEditor;
    std::unique_ptr<ToolInstaller> installer;
    std::unique_ptr<ToolRemover> remover;
    std::unique_ptr<ToolUpdater> updater;
};
