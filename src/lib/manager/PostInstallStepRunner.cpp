/*
 * Works through a build's post-install steps one after the other on the calling thread. apply
 * drops the steps that are switched off, runStep gives each remaining one a temporary directory
 * and has the handlers prepare it, and runCommand starts a program or the installed tool itself.
 * Handlers are called around the step and again around each command, with clean-up on failure too.
 * Errors travel up as Result values, but runStep passes on just those of required steps.
 * finishInstalled puts the history record before this run and the user's notice after it.
 */
#include "manager/PostInstallStepRunner.h"

#include "feeds/RemoteFeedItem.h"
#include "inventory/LocalFeedItem.h"

#include "foundation/ActionProgress.h"
#include "foundation/FileUtils.h"
#include "foundation/Notifications.h"
#include "foundation/Processes.h"
#include "foundation/ProgramTemporaryDir.h"
#include "inventory/ChannelSettingsManager.h"
#include "packages/ApplicationHandler.h"
#include "packages/ApplicationRunAction.h"
#include "packages/LocalApplications.h"

#include <QDebug>
#include <QDir>
#include <QScopeGuard>
#include <QStandardPaths>

#include <memory>

namespace {

// 1,200,000 ms is 20 minutes, and it applies to each command separately, not to the whole step.
constexpr int COMMAND_TIMEOUT_MS = 1200000;

// Whether the channel's "post_install" switches let the step run.
bool isSwitchedOn(const QJsonObject& switches, const PostInstallStep& step)
{
    if (!switches.contains(step.getId()))
        return true;
    const QJsonValue enabled = switches.value(step.getId()).toObject().value(QStringLiteral("enabled"));
    // Only a real boolean overrides the step's own default: {"enabled": false} turns off a step
    // that is on by default, while {"enabled": "no"} is a string and leaves the decision to
    // getEnabled().
    const bool on = enabled.isBool() ? enabled.toBool() : step.getEnabled();
    if (!on) {
        qInfo().noquote() << "Post install step '" + step.getId() + "' is disabled "
                + (step.getEnabled() ? QStringLiteral("in settings") : QStringLiteral("by default"));
    }
    return on;
}

// A feed names a step's program as an absolute path, a name on the search
// path or a path inside the installed build; the program's own current
// directory is never searched.
Result<QString> resolveExecutable(const QString& executable, const QString& installDirectory)
{
    if (QDir::isAbsolutePath(executable))
        return valueResult(executable);
    if (!executable.contains(QLatin1Char('/'))) {
        const QString found = QStandardPaths::findExecutable(executable);
        // The text starts with ": " because runStep appends it directly to the step's id.
        if (found.isEmpty())
            return errorResult(QStringLiteral(": cannot find program ") + executable);
        return valueResult(found);
    }
    // What is left is relative but has a slash, such as "bin/setup", and is looked up under the
    // build's directory. An error from that becomes the command's error.
    return getPathUnderRootDirectory(installDirectory, executable);
}

} // namespace

PostInstallStepRunner::PostInstallStepRunner(
    ChannelSettingsManager* channelSettings, LocalApplications* localApplications, const QList<ApplicationHandler*>& handlers)
    : m_channelSettings(channelSettings)
    , m_localApplications(localApplications)
    , m_handlers(handlers)
{
}

Result<void> PostInstallStepRunner::apply(const LocalFeedItem& installed, ActionProgress* progress)
{
    // Settings that cannot be loaded, or that have no "post_install" object, give an empty set of
    // switches instead of an error, so they do not stop the steps.
    const Result<QJsonObject> settings = m_channelSettings->loadChannelSettings(installed.getChannel());
    const QJsonObject switches = settings.ok ? settings.value.value(QStringLiteral("post_install")).toObject() : QJsonObject();
    for (const PostInstallStep& step : installed.getFeedItem().getPostInstallSteps()) {
        if (!isSwitchedOn(switches, step))
            continue;
        // progress may be null; the step then runs without showing its message.
        if (step.isProgressVisible() && progress)
            progress->update(step.getProgressMessage(), false);
        // runStep has already logged an optional step's failure and answered with success, so an
        // error here comes from a required step and the later steps are not tried.
        const Result<void> result = runStep(installed, step);
        if (!result.ok)
            return result;
    }
    return valueResult();
}

Result<void> PostInstallStepRunner::runStep(const LocalFeedItem& installed, const PostInstallStep& step)
{
    const auto context = std::make_unique<QObject>();
    // One of the program's own, which the next start removes when a kill left it.
    ProgramTemporaryDir temporaryDirectory;
    const QString directory = temporaryDirectory.path();
    // Declared after the context and the directory, so it runs before either is destroyed and the
    // handlers still find the step's files. It covers every return below, so a handler is also
    // asked to clean up when its own preparation failed or was not reached.
    const auto cleanup = qScopeGuard([&]() {
        for (ApplicationHandler* handler : m_handlers) {
            const Result<void> cleaned = handler->cleanupPostInstallStep(installed, step, directory);
            if (!cleaned.ok)
                qWarning().noquote() << "Failed to clean up after post install step:" << cleaned.error;
        }
    });

    bool prepared = true;
    // For a required step the first handler that fails ends the step. For an optional one the
    // remaining handlers are still called, and the step is skipped afterwards.
    for (ApplicationHandler* handler : m_handlers) {
        const Result<void> result = handler->processPostInstallStep(context.get(), installed, step, directory);
        if (result.ok)
            continue;
        qCritical().noquote() << "Failed to prepare post install step:" << result.error;
        if (step.isRequired())
            return result;
        prepared = false;
    }
    if (!prepared) {
        qWarning().noquote() << "Post install step" << step.getId() << "preparation failed, skipping";
        return valueResult();
    }

    // A failed command ends a required step at once. In an optional step the next command still
    // runs, so later commands cannot count on earlier ones having worked.
    for (const PostInstallStep::Command& command : step.getCommands()) {
        const Result<void> result = runCommand(installed, step, command, directory);
        if (result.ok)
            continue;
        const QString error = QStringLiteral("Failed to run post install step") + step.getId() + result.error;
        qInfo().noquote() << error;
        if (step.isRequired())
            return errorResult(error);
    }
    return valueResult();
}

void PostInstallStepRunner::finishInstalled(const LocalFeedItem& installed, const std::function<Result<void>()>& recordActive,
    Notifications* notifications, ActionProgress* progress)
{
    (void)recordActive();
    // The steps can take many minutes, so the active build is recorded before them and the record
    // is there even if they fail or are cut short.
    const Result<void> stepped = apply(installed, progress);
    if (!stepped.ok)
        qWarning().noquote() << "Post install steps failed:" << stepped.error;
    notifications->showInfoMessage(installed.getFeedItem().getPresentableFullNameAndVersion() + QStringLiteral(" installed"));
}

Result<void> PostInstallStepRunner::runCommand(
    const LocalFeedItem& installed, const PostInstallStep& step, const PostInstallStep::Command& command, const QString& temporaryDirectory)
{
    Result<void> result;
    {
        const auto context = std::make_unique<QObject>();
        // Unlike a failed step preparation, a failure here is only logged and the command is run
        // all the same.
        for (ApplicationHandler* handler : m_handlers) {
            const Result<void> prepared
                = handler->processPostInstallStepCommand(context.get(), installed, step, command, temporaryDirectory);
            if (!prepared.ok)
                qWarning().noquote() << "Failed to prepare post install command:" << prepared.error;
        }
        const QStringList arguments = command.getArguments(temporaryDirectory);
        // A command without an executable is meant for the installed tool itself, which is started
        // with the command's arguments. run hands over an action that this code owns and deletes.
        if (command.getExecutable().isEmpty()) {
            const std::unique_ptr<ApplicationRunAction> action(m_localApplications->run(installed));
            result = action->start(arguments, true, true);
        } else {
            const Result<QString> program = resolveExecutable(command.getExecutable(), installed.getInstallDir());
            // When the program cannot be resolved nothing is started, but the error is kept in
            // result instead of returned, so that the handlers below still clean up.
            result = program.ok ? Processes::executeProcessAndWait(
                         program.value, arguments, QString(), COMMAND_TIMEOUT_MS, {}, {}, Processes::GROUP_ENDS_WITH_PROGRAM)
                                : Result<void>(errorResult(program.error));
        }
        // Reached after success and failure alike. A clean-up error is logged and does not change
        // the command's result.
        for (ApplicationHandler* handler : m_handlers) {
            const Result<void> cleaned = handler->cleanupPostInstallStepCommand(installed, step, command, temporaryDirectory);
            if (!cleaned.ok)
                qWarning().noquote() << "Failed to clean up after post install command:" << cleaned.error;
        }
    }
    return result;
}
