#pragma once

#include "model/ApplicationManagerModelController.h"
#include "model/ModelUpdateReason.h"

#include <QList>
#include <QObject>
#include <QString>

class ApplicationFilter;
class ApplicationManagerModelBuilder;
class ApplicationManagerModelHolderImpl;
class ChannelSettingsManager;
class LocalApplications;
class ProjectsManager;
class RemoteApplications;
class SettingsModelSectionProvider;

// Rebuilds the model from the current feeds, installed and detected tools and
// recent projects, with the application filter applied, and stores it in the
// holder. Starts no thread: callers run updateModel on their workers.
class ApplicationManagerModelHolderFacade : public QObject, public ApplicationManagerModelController {
    Q_OBJECT
public:
    ApplicationManagerModelHolderFacade(ApplicationManagerModelHolderImpl* holder, LocalApplications* localApplications,
        RemoteApplications* remoteApplications, ApplicationManagerModelBuilder* builder, ApplicationFilter* filter,
        ChannelSettingsManager* channelSettings, ProjectsManager* projects, const QList<SettingsModelSectionProvider*>& providers,
        QObject* parent);

    // When a rebuild that gathered its inputs later has stored its model
    // already, that newer model stays and is the one returned.
    ApplicationManagerModel updateModel(ModelUpdateReason reason) override;
    ApplicationManagerModel getModel() override;

    static QString reasonString(ModelUpdateReason reason);

signals:
    // Emitted on the rebuilding thread at the end of every updateModel.
    void onModelUpdated(ModelUpdateReason reason);

private:
    ApplicationManagerModelHolderImpl* const m_holder;
    LocalApplications* const m_localApplications;
    RemoteApplications* const m_remoteApplications;
    ApplicationManagerModelBuilder* const m_builder;
    ApplicationFilter* const m_filter;
    ChannelSettingsManager* const m_channelSettings;
    ProjectsManager* const m_projects;
    const QList<SettingsModelSectionProvider*> m_providers;
};
