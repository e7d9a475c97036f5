/*
 * Holds the common last step of a launch: execute_command resolves a command inside the build, and
 * executeProcess runs a program either waited for or detached. Only the detached start asks
 * isRunAsAdministrator which rights to use.
 */
#include "packages/ApplicationRunAction.h"

#include "foundation/Constants.h"
#include "foundation/FileUtils.h"
#include "inventory/ChannelSettingsManager.h"

#include <QDebug>
#include <QFileInfo>

Result<void> ApplicationRunAction::execute_command(const QString& command, const QStringList& extraArguments, bool wait)
{
    // The command is relative to the install directory; one that does not resolve to a path under
    // it ends the start with an error.
    const Result<QString> program = getPathUnderRootDirectory(m_item.getInstallDir(), command);
    if (!program.ok)
        return errorResult(QStringLiteral("Invalid executable path: ") + program.error);
    return executeProcess(program.value, packageArguments(extraArguments), wait);
}

Result<void> ApplicationRunAction::executeProcess(const QString& program, const QStringList& arguments, bool wait)
{
    // The tool runs in its program's own folder, so '/t/bin/app' starts in '/t/bin', whatever this
    // process's current directory is.
    const QString workingDirectory = QFileInfo(program).absolutePath();
    // A run the program waits for is a post-install step's, which ends with
    // the program, and all it starts with it.
    if (wait)
        return Processes::executeProcessAndWait(
            program, arguments, workingDirectory, WAIT_TIMEOUT_MS, {}, {}, Processes::GROUP_ENDS_WITH_PROGRAM);
    return Processes::forkProcessNoWait(
        program, arguments, workingDirectory, Processes::NO_FAST_EXIT_EXPECTED, isRunAsAdministrator(m_channelSettings, m_item));
}

Processes::RunAsMode isRunAsAdministrator(ChannelSettings* channelSettings, const LocalFeedItem& item)
{
    // Only a true on the item decides at once; false and unset both go on to the channel's
    // settings.
    const std::optional<bool> itemChoice = item.getRunAsAdministrator();
    if (itemChoice.has_value() && *itemChoice)
        return Processes::RUN_AS_ADMINISTRATOR;
    const Result<QJsonObject> settings = channelSettings->loadChannelSettings(item);
    // Settings that cannot be read, like an absent or unreadable option further down, give the
    // current user's rights, so a failure here does not elevate the tool or stop its start.
    if (!settings.ok) {
        qCritical().noquote() << "Unable to load channel settings: " + settings.error;
        return Processes::RUN_AS_CURRENT_USER;
    }
    if (!ChannelSettings::hasOption(settings.value, RUN_AS_ADMINISTRATOR_CHANNEL_SETTINGS_KEY))
        return Processes::RUN_AS_CURRENT_USER;
    const Result<bool> channelChoice = ChannelSettings::getBoolOption(settings.value, RUN_AS_ADMINISTRATOR_CHANNEL_SETTINGS_KEY);
    if (!channelChoice.ok) {
        qCritical().noquote() << "Unable to load bool option " + RUN_AS_ADMINISTRATOR_CHANNEL_SETTINGS_KEY + " from channel "
                + item.getChannel().getChannelDirectory();
        return Processes::RUN_AS_CURRENT_USER;
    }
    return channelChoice.value ? Processes::RUN_AS_ADMINISTRATOR : Processes::RUN_AS_CURRENT_USER;
}
