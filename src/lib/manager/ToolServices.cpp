/*
 * Checks that the required parts are present, then builds the services that act on the user's
 * tools and returns them in one movable bundle. Construction runs from the services that need just
 * the given parts to the updater, which also works through the installer, the remover and the
 * post-install runner made before it. Those links are plain pointers, while the bundle's
 * unique_ptrs own the objects, so whoever takes the bundle over must keep the helpers alive for as
 * long as the updater uses them.
 */
#include "manager/ToolServices.h"

#include "foundation/RequiredParts.h"
#include "manager/PostInstallStepRunner.h"
#include "manager/ToolActionContext.h"
#include "manager/ToolActivation.h"
#include "manager/ToolInstaller.h"
#include "manager/ToolRemover.h"
#include "manager/ToolSettingsEditor.h"
#include "manager/ToolUpdater.h"
#include "model/ApplicationManagerModelSignals.h"

#include <QtGlobal>

#include <utility>

// The special members are defaulted here and not in the header because destroying a unique_ptr's
// object needs its complete type, and the header only forward-declares the services.
ToolServices::ToolServices() = default;
ToolServices::ToolServices(ToolServices&&) noexcept = default;
ToolServices& ToolServices::operator=(ToolServices&&) noexcept = default;
ToolServices::~ToolServices() = default;

// The list is kept by hand: a pointer added to the struct is checked only once it is entered here
// too. It covers parts that build() passes to no service, such as diskSize and osLinks.
QStringList ApplicationManagerDependencies::missing() const
{
    return missingParts({
        { modelSignals, "modelSignals" },
        { localApplications, "localApplications" },
        { remoteApplications, "remoteApplications" },
        { projectsManager, "projectsManager" },
        { modelHolder, "modelHolder" },
        { diskSize, "diskSize" },
        { notifications, "notifications" },
        { progressManager, "progressManager" },
        { pendingActions, "pendingActions" },
        { channelSettings, "channelSettings" },
        { settingsManager, "settingsManager" },
        { updateManager, "updateManager" },
        { osLinks, "osLinks" },
        { activeHandler, "activeHandler" },
        { statistics, "statistics" },
    });
}

ToolServices ToolServices::build(const ApplicationManagerDependencies& parts)
{
    const QStringList missing = parts.missing();
    // qFatal ends the program, so the code below may use the pointers without checks. The message
    // names all the null parts at once, for example "osLinks, statistics".
    if (!missing.isEmpty())
        qFatal("The tool services lack required parts: %s", qPrintable(missing.join(QStringLiteral(", "))));
    const ToolActionContext context(parts.modelHolder, parts.pendingActions, parts.notifications);
    // The editor calls its refresh function later, when the reference `parts` may be gone, so the
    // lambda captures this copy of the pointer.
    ApplicationManagerModelSignals* const modelSignals = parts.modelSignals;
    ToolServices services;
    services.postInstall = std::make_unique<PostInstallStepRunner>(parts.channelSettings, parts.localApplications, parts.handlers);
    services.activation = std::make_unique<ToolActivation>(
        ToolActivation::Dependencies { context, parts.localApplications, parts.settingsManager, parts.projectsManager, parts.statistics });
    services.settingsEditor = std::make_unique<ToolSettingsEditor>(ToolSettingsEditor::Dependencies { parts.modelHolder,
        parts.localApplications, parts.notifications, parts.channelSettings, parts.settingsManager, parts.handlers, parts.sectionProviders,
        [modelSignals]() { modelSignals->scheduleApplicationsListRefresh(CHANNEL_SETTINGS_UPDATED); } });
    services.installer
        = std::make_unique<ToolInstaller>(ToolInstaller::Dependencies { parts.localApplications, parts.pendingActions, parts.notifications,
                                              parts.progressManager, parts.settingsManager, parts.channelSettings, parts.statistics,
                                              parts.handlers, parts.activeHandler, services.postInstall.get() },
            nullptr);
    services.remover = std::make_unique<ToolRemover>(ToolRemover::Dependencies { context, parts.localApplications, parts.progressManager,
                                                         parts.settingsManager, parts.statistics, parts.handlers, parts.activeHandler },
        nullptr);
    // The three helpers must exist by now, or get() would pass null. Returning the bundle moves
    // the unique_ptrs but not the objects they own, so these pointers stay valid.
    services.updater = std::make_unique<ToolUpdater>(
        ToolUpdater::Dependencies { context, parts.localApplications, parts.settingsManager, parts.channelSettings, parts.statistics,
            parts.handlers, parts.activeHandler, services.installer.get(), services.remover.get(), services.postInstall.get() },
        nullptr);
    return services;
}
