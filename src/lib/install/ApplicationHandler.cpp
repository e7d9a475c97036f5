/*
 * Gives the install steps of a handler their plain behaviour: each ignores its arguments, touches
 * nothing and returns success. A caller that checks these results therefore carries on as if the
 * step had been done, and a handler with nothing to add needs no code for it.
 */
#include "install/ApplicationHandler.h"

ApplicationHandler::~ApplicationHandler() = default;

Result<void, QString> ApplicationHandler::cleanupBaseImageBeforePatch(const QString&)
{
    return valueResult();
}

Result<void, QString> ApplicationHandler::processPostInstallStep(QObject*, const LocalFeedItem&, const PostInstallStep&, const QString&)
{
    return valueResult();
}

Result<void, QString> ApplicationHandler::processPostInstallStepCommand(
    QObject*, const LocalFeedItem&, const PostInstallStep&, const PostInstallStep::Command&, const QString&)
{
    return valueResult();
}

Result<void, QString> ApplicationHandler::cleanupPostInstallStepCommand(
    const LocalFeedItem&, const PostInstallStep&, const PostInstallStep::Command&, const QString&)
{
    return valueResult();
}

Result<void, QString> ApplicationHandler::cleanupPostInstallStep(const LocalFeedItem&, const PostInstallStep&, const QString&)
{
    return valueResult();
}
