/*
 * Listens for settings changes and answers each with a pass on a worker thread that walks a copy
 * of the model and writes the tools' launch scripts again. Changes are not merged, so two in quick
 * succession start two passes.
 */
#include "model/OSShellLaunchersEvents.h"

#include "desktop/OSShellLaunchers.h"
#include "foundation/SettingsManager.h"
#include "foundation/WorkerThread.h"
#include "inventory/ChannelSettingsManager.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelHolder.h"

#include <QDebug>

OSShellLaunchersEvents::OSShellLaunchersEvents(ApplicationManagerModelHolder* holder, OSShellLaunchers* launchers,
    ChannelSettingsManager* channelSettingsManager, SettingsManager* settingsManager, QObject* parent)
    : QObject(parent)
    , m_holder(holder)
    , m_launchers(launchers)
    , m_settingsManager(settingsManager)
{
    connect(
        channelSettingsManager, &ChannelSettingsManager::channelSettingsUpdated, this, [this](const LocalChannel&) { fullUpdateLinks(); });
    connect(settingsManager, &SettingsManager::settingsChanged, this, [this] { fullUpdateLinks(); });
}

void OSShellLaunchersEvents::fullUpdateLinks()
{
    // The task captures these two pointers instead of this, so it never touches this object; both
    // targets must outlive the pass.
    ApplicationManagerModelHolder* holder = m_holder;
    OSShellLaunchers* launchers = m_launchers;
    WorkerThread::runInThread([holder, launchers] {
        qInfo() << "Updating ALL shell links to reflect recent change";
        for (const ApplicationManagerModelLocalEntry& entry : holder->modelCopy().getLocalEntries()) {
            if (entry.isDetected() || entry.isLegacy())
                continue;
            const Result<void> created = launchers->createShellScript(entry.getLocalItem());
            // One failed script is only logged, and the pass goes on with the next tool.
            if (!created.ok)
                qWarning().noquote() << "Failed to update a shell link:" << created.error;
        }
    });
}
