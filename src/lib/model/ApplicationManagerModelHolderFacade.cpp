/*
 * Gathers the inputs of a model, has the builder make it, hands it to the holder and announces the
 * rebuild. An updateModel call takes its generation number first, then reads and filters the
 * inputs, builds, prepares the page JSON against the previous model, stores and emits. Calls may
 * overlap on several workers, because the generation number lets the holder decide which model
 * stays. getModel only copies what the holder has stored.
 */
#include "model/ApplicationManagerModelHolderFacade.h"

#include "feeds/RemoteApplications.h"
#include "model/ApplicationFilter.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelBuilder.h"
#include "model/ApplicationManagerModelHolderImpl.h"
#include "packages/LocalApplications.h"
#include "toolconfig/ProjectsManager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

// The collaborators are kept as plain pointers and not deleted here, so they must outlive this
// object.
ApplicationManagerModelHolderFacade::ApplicationManagerModelHolderFacade(ApplicationManagerModelHolderImpl* holder,
    LocalApplications* localApplications, RemoteApplications* remoteApplications, ApplicationManagerModelBuilder* builder,
    ApplicationFilter* filter, ChannelSettingsManager* channelSettings, ProjectsManager* projects,
    const QList<SettingsModelSectionProvider*>& providers, QObject* parent)
    : QObject(parent)
    , m_holder(holder)
    , m_localApplications(localApplications)
    , m_remoteApplications(remoteApplications)
    , m_builder(builder)
    , m_filter(filter)
    , m_channelSettings(channelSettings)
    , m_projects(projects)
    , m_providers(providers)
{
}

ApplicationManagerModel ApplicationManagerModelHolderFacade::updateModel(ModelUpdateReason reason)
{
    // Without an application object there is no main thread to compare with. The check only logs:
    // the rebuild still runs and blocks the thread it was called on.
    const QCoreApplication* application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread())
        qCritical() << "Updating model for UI thread!";
    qInfo() << "Updating model:" << reasonString(reason);

    // Numbered before anything is read, so that a rebuild which saw older
    // inputs can never replace the model of one that saw newer ones.
    const quint64 generation = m_holder->nextGeneration();
    const ApplicationManagerModel previous = m_holder->modelCopy();
    // Read once and kept unfiltered, so that the filtered list below and the open items the
    // builder takes from the whole list come from the same detection result.
    const QList<LocalFeedItem> allDetected = m_localApplications->getLocalDetectedFeed();
    const QList<Project> projects = m_projects->getProjects();
    const QList<LocalFeedItem> detected = m_filter->filter(allDetected);
    const QList<LocalFeedItem> installed = m_filter->filter(m_localApplications->getLocalInstalledFeed());
    const QList<RemotePatchItem> patches = m_filter->filter(m_remoteApplications->getRemotePatches());
    const QList<RemoteFeedItem> remote = m_filter->filter(m_remoteApplications->getRemoteFeed());

    const ApplicationManagerModel built = m_builder->buildModel(remote, patches, installed, detected, allDetected, projects, m_providers);
    // On this worker rather than on the main thread, which asks for them once
    // the rebuild is announced; what the page shows alike is taken over.
    built.preparePageJson(previous);
    // The result may be another rebuild's model. If this call took number 5 and a call with number
    // 6 has stored already, the model built here is dropped and that of number 6 comes back. The
    // signal is emitted in both cases, and after storing, so a listener that calls getModel finds
    // this model or a newer one.
    const ApplicationManagerModel current = m_holder->storeModel(built, generation);
    emit onModelUpdated(reason);
    return current;
}

ApplicationManagerModel ApplicationManagerModelHolderFacade::getModel() { return m_holder->modelCopy(); }

QString ApplicationManagerModelHolderFacade::reasonString(ModelUpdateReason reason)
{
    // There is no default case, so a compiler can warn when a new reason has no text here.
    switch (reason) {
    case LOCAL_FEED_UPDATED:
        return QStringLiteral("local feed updated");
    case REMOTE_FEED_UPDATED:
        return QStringLiteral("remote feed updated");
    case DISK_SIZE_RECALCULATED:
        return QStringLiteral("disk size recalculated");
    case CHANNEL_SETTINGS_UPDATED:
        return QStringLiteral("channel settings updated");
    case PROJECT_DETECTED:
        return QStringLiteral("project detected");
    case WINDOW_SHOWN:
        return QStringLiteral("window shown");
    case USER_REQUEST:
        return QStringLiteral("user request");
    case SCHEDULED_UPDATE:
        return QStringLiteral("scheduled update");
    case SELF_SETTINGS_CHANGED:
        return QStringLiteral("settings changed");
    case LOGGED_IN:
        return QStringLiteral("logged in");
    case BEFORE_DOWNLOAD:
        return QStringLiteral("before download");
    }
    return QStringLiteral("unknown reason");
}
