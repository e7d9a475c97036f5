#pragma once

#include "foundation/Processes.h"
#include "foundation/Result.h"
#include "inventory/LocalFeedItem.h"

#include <QString>
#include <QStringList>

class ChannelSettings;
class ChannelSettingsManager;

// Starts one installed build: bare, with an address, with a project, or with
// the arguments of a post-install step; detached, or waiting for its end. The
// branches for other systems are members of this class, chosen at run time.
class ApplicationRunAction {
public:
    // A waited start may run this long before the tool is killed.
    static const int WAIT_TIMEOUT_MS;

    // A build installed under `installRoot` starts only while only the user
    // can change what the install location holds and every folder from it
    // down to the program the start runs (FolderTrust); a tool installed
    // elsewhere, and a run without a root, start unchecked.
    ApplicationRunAction(const LocalFeedItem& item, ChannelSettingsManager* channelSettings, const QString& installRoot = QString());

    // That check alone, as every start makes it first.
    Result<void> checkTrusted() const;

    // The direct flag only matters for bundles, where it starts the bundle's
    // executable itself instead of going through the system's opener.
    Result<void> start(const QStringList& extraArguments, bool wait, bool direct);
    Result<void> startActivateFrame();
    // Only addresses of the program's own scheme or http(s) are passed on, so
    // that nothing from outside can reach the tool as an option.
    Result<void> startActivateProtocol(const QString& url);
    // Only absolute paths are passed on, for the same reason.
    Result<void> startActivateProject(const QString& projectPath);

    Result<void> execute_command(const QString& command, const QStringList& extraArguments, bool wait);
    Result<void> executeProcess(const QString& program, const QStringList& arguments, bool wait);
    Result<void> execute_run(const QStringList& extraArguments, bool wait);
    Result<void> dmg_execute(const QStringList& extraArguments, bool wait, bool direct);

private:
    QStringList packageArguments(const QStringList& extraArguments) const;

    const LocalFeedItem m_item;
    ChannelSettingsManager* const m_channelSettings;
    const QString m_installRoot;
};

// Administrator when the item says so, else as its channel's settings say.
Processes::RunAsMode isRunAsAdministrator(ChannelSettings* channelSettings, const LocalFeedItem& item);
