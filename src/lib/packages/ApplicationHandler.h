#pragma once

#include "feeds/PostInstallStep.h"
#include "foundation/Result.h"
#include "inventory/LocalFeedItem.h"

#include <QObject>
#include <QString>

// Hooks that let other parts of the program react to changes of installed
// tools (desktop entries, launch scripts, IDE settings, ...). The application
// manager calls every registered handler in registration order and joins the
// error texts of those that fail; the patcher calls cleanupBaseImageBeforePatch
// on the copy of the base build. The optional hooks succeed and do nothing
// unless a handler overrides them.
class ApplicationHandler {
public:
    virtual ~ApplicationHandler();

    virtual Result<void> onApplicationInstalled(const LocalFeedItem& installed) = 0;
    // After a channel moved from one build to another (update, downgrade,
    // rollback). The new build comes first, then the old one.
    virtual Result<void> onApplicationChanged(const LocalFeedItem& newBuild, const LocalFeedItem& oldBuild) = 0;
    // After one build of a channel was removed.
    virtual Result<void> onApplicationRemoved(const LocalFeedItem& removed) = 0;
    // After a whole channel was uninstalled.
    virtual Result<void> onApplicationUninstalled(const LocalFeedItem& uninstalled) = 0;
    // Re-applies the integration of an unchanged build.
    virtual Result<void> onApplicationRefresh(const LocalFeedItem& item) = 0;

    virtual Result<void> cleanupBaseImageBeforePatch(const QString& baseImageDirectory);

    // Around a post-install step and each of its commands. The context lives
    // as long as the step and may parent or receive what a handler starts for
    // it; the work directory is the step's temporary directory.
    virtual Result<void> processPostInstallStep(
        QObject* context, const LocalFeedItem& item, const PostInstallStep& step, const QString& workDirectory);
    virtual Result<void> processPostInstallStepCommand(QObject* context, const LocalFeedItem& item, const PostInstallStep& step,
        const PostInstallStep::Command& command, const QString& workDirectory);
    virtual Result<void> cleanupPostInstallStepCommand(
        const LocalFeedItem& item, const PostInstallStep& step, const PostInstallStep::Command& command, const QString& workDirectory);
    virtual Result<void> cleanupPostInstallStep(const LocalFeedItem& item, const PostInstallStep& step, const QString& workDirectory);
};
