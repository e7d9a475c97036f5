// Runs one install in a process of its own, so a test can kill it midway.
// Usage: ambrel-install-probe REQUEST.json SETTINGS-FILE
// The request: {"item": entry, "installDir": path, and for a patch chain
// "base": {"entry": entry, "dir": path}, "patches": [patch, ...]}.
// Exits 0 when the install succeeded, 1 when it failed, 2 on a bad request.
// With AMBREL_PROBE_STOP_AT_FORK=N the probe stops itself (SIGSTOP) in the
// parent right after its N-th fork, before the child is let go on: the moment
// in which a kill has left children that never reached their program. Set
// at all (0: never stop), it prints "forks: COUNT" on standard error at the end.
#include "desktop/SettingsSeams.h"
#include "foundation/ActionProgress.h"
#include "foundation/JsonEditor.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"
#include "packages/ApplicationInstallerAction.h"
#include "support/InMemorySecretStore.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace {

int stopAtFork = 0;
std::atomic<int> forks { 0 };

void stopAfterFork()
{
    if (++forks == stopAtFork)
        ::raise(SIGSTOP);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (argc < 3)
        return 2;
    const bool countForks = qEnvironmentVariableIsSet("AMBREL_PROBE_STOP_AT_FORK");
    stopAtFork = qEnvironmentVariableIntValue("AMBREL_PROBE_STOP_AT_FORK");
    if (countForks)
        ::pthread_atfork(nullptr, stopAfterFork, nullptr);
    const Result<QJsonObject> request = JsonEditor::loadJsonFile(QString::fromLocal8Bit(argv[1]));
    if (!request.ok)
        return 2;
    const QJsonObject object = request.value;

    std::optional<InstallPatchSequence> sequence;
    if (object.contains("base")) {
        const QJsonObject base = object.value("base").toObject();
        const QString directory = base.value("dir").toString();
        QList<RemotePatchItem> patches;
        for (const QJsonValue& patch : object.value("patches").toArray())
            patches.append(RemotePatchItem(patch.toObject()));
        sequence
            = InstallPatchSequence(LocalFeedItem::localApplication(base.value("entry").toObject(), directory, directory, "ch-0"), patches);
    }

    InMemorySecretStore secrets;
    SettingsManager settings(QString::fromLocal8Bit(argv[2]), nullptr, desktopSettingsSeams(&secrets));
    ProgressManager progressManager(nullptr, 1000);
    ActionProgress* progress = progressManager.createProgress("install", ActionProgress::NORMAL, true);
    const QString directory = object.value("installDir").toString();
    const InstallResult result = ApplicationInstallerAction(RemoteFeedItem(object.value("item").toObject()), sequence, directory,
        LocalFeedItem::getFeedItemFile(directory), progress, &settings, {})
                                     .start();
    delete progress;
    std::printf("%s\n", qPrintable(result.getResult().error));
    if (countForks)
        std::fprintf(stderr, "forks: %d\n", forks.load());
    return result.getResult().ok ? 0 : 1;
}
