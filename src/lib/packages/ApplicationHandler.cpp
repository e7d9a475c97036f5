/*
 * Supplies the default bodies of the optional hooks: each ignores its arguments and returns a
 * success, so a handler overrides just the ones it needs and a caller can run them on every
 * handler alike. The pure virtual hooks get no body here.
 */
#include "packages/ApplicationHandler.h"

ApplicationHandler::~ApplicationHandler() = default;

Result<void> ApplicationHandler::cleanupBaseImageBeforePatch(const QString&) { return valueResult(); }

Result<void> ApplicationHandler::processPostInstallStep(QObject*, const LocalFeedItem&, const PostInstallStep&, const QString&)
{
    return valueResult();
}

Result<void> ApplicationHandler::processPostInstallStepCommand(
    QObject*, const LocalFeedItem&, const PostInstallStep&, const PostInstallStep::Command&, const QString&)
{
    return valueResult();
}

Result<void> ApplicationHandler::cleanupPostInstallStepCommand(
    const LocalFeedItem&, const PostInstallStep&, const PostInstallStep::Command&, const QString&)
{
    return valueResult();
}

Result<void> ApplicationHandler::cleanupPostInstallStep(const LocalFeedItem&, const PostInstallStep&, const QString&)
{
    return valueResult();
}
