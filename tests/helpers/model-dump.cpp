// Builds the page's model once, the way the program does, and prints the page
// model object as JSON on standard output (logs go to standard error).
// Usage: ambrel-model-dump --settings FILE --feed FEED.json [--root INSTALL-ROOT]
// The feed is an unsigned feed document: {"entries": [...], "patches": [...]}.
// Tools installed elsewhere are detected from the desktop entries of the
// XDG data folders, as in the program.
#include "account/StatisticsManager.h"
#include "desktop/SettingsSeams.h"
#include "feeds/ApplicationFeedJSONLoader.h"
#include "feeds/RemoteApplications.h"
#include "foundation/JsonEditor.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/WorkerThread.h"
#include "inventory/ChannelSettingsManager.h"
#include "inventory/DetectedApplicationsFeed.h"
#include "inventory/LocalApplicationsFeed.h"
#include "inventory/LocalApplicationsHistoryHolder.h"
#include "manager/UpdateManagerApplicationsFilter.h"
#include "model/ApplicationFilters.h"
#include "model/ApplicationManagerDiskSize.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelBuilder.h"
#include "model/ApplicationManagerModelHolderFacade.h"
#include "model/ApplicationManagerModelHolderImpl.h"
#include "model/VisualStudioApplicationsFilter.h"
#include "packages/ApplicationPendingActions.h"
#include "packages/LocalApplications.h"
#include "support/InMemorySecretStore.h"
#include "toolconfig/ProjectsManager.h"
#include "velmark/VelmarkSettingsModelSectionProvider.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>

#include <cstdio>

namespace {

// Returns 2 so that main can end with "return fail(...)". The text goes to standard error, which
// leaves standard output for the JSON alone.
int fail(const QString& message)
{
    std::fprintf(stderr, "model-dump: %s\n", qPrintable(message));
    return 2;
}

// Rebuilds happen on workers in the program; so they do here.
ApplicationManagerModel rebuildOnWorker(ApplicationManagerModelHolderFacade& facade)
{
    // The worker fills this local through a reference. It is read after loop.exec() has returned,
    // and the worker posts the quit after the assignment, so the two threads do not touch it at
    // once.
    ApplicationManagerModel model;
    QEventLoop loop;
    WorkerThread::runInThread([&]() {
        model = facade.updateModel(LOCAL_FEED_UPDATED);
        // Queued, so that the quit waits as an event of the loop's own thread. A worker that
        // finishes before exec() begins would otherwise quit a loop that is not running yet, and
        // exec() would then wait forever.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Blocks until the quit arrives, but goes on handling this thread's events, so work that the
    // rebuild posts to the main thread can still run.
    loop.exec();
    return model;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption settingsOption("settings", "The program's settings file.", "file");
    const QCommandLineOption feedOption("feed", "An unsigned feed document.", "file");
    const QCommandLineOption rootOption("root", "The install root, stored in the settings when it differs.", "directory");
    parser.addOptions({ settingsOption, feedOption, rootOption });
    // Ends the process by itself on an unknown option or a missing option value. An option that
    // was left out altogether passes here and is caught by the check that follows.
    parser.process(application);
    if (!parser.isSet(settingsOption) || !parser.isSet(feedOption))
        return fail("--settings and --feed are required");

    const Result<QJsonObject> feedDocument = JsonEditor::loadJsonFile(parser.value(feedOption));
    if (!feedDocument.ok)
        return fail(feedDocument.error);
    // The feed is parsed before the settings are opened, so a bad feed document ends the run
    // without touching the settings file.
    const Result<ParsedApplicationFeedJSON> feed
        = ApplicationFeedJSONLoader(nullptr).consumeFeedJson(parser.value(feedOption), feedDocument.value);
    if (!feed.ok)
        return fail(feed.error);

    // Declared before the settings, whose seams are given its address, so it is also destroyed
    // after them.
    InMemorySecretStore secrets;
    SettingsManager settings(parser.value(settingsOption), nullptr, desktopSettingsSeams(&secrets));
    if (parser.isSet(rootOption))
        settings.updateSettings([&](SelfSettings& s) { s.setApplicationInstallDirectory(parser.value(rootOption)); });

    ProgressManager progress(nullptr, 1000);
    ApplicationPendingActions pendingActions(&progress);
    ChannelSettingsManager channelSettings;
    StatisticsManager statistics;
    RemoteApplications remote(nullptr, QStringLiteral("model-dump"), &progress, &settings, nullptr);
    // Entries and patches are handed over straight from the parsed document, so the model is built
    // from exactly this feed.
    remote.setFeedItems(feed.value.items);
    remote.setPatchItems(feed.value.patches);
    LocalApplicationsFeed installTree(&settings, nullptr);
    DetectedApplicationsFeed detected(&remote);
    // Takes the addresses of the objects above. Keep the declarations in this order: locals are
    // destroyed in reverse, so what is pointed to outlives its user.
    LocalApplications local(&installTree, &detected, &settings, &channelSettings, &statistics, &pendingActions);
    // Fills the local side before the facade exists; the rebuild below is told LOCAL_FEED_UPDATED,
    // which matches this step.
    local.updateLocalFeed();

    ApplicationFilters filters(nullptr);
    UpdateManagerApplicationsFilter ownType(nullptr);
    VisualStudioApplicationsFilter visualStudio(nullptr);
    filters.addFilter(&ownType);
    filters.addFilter(&visualStudio);

    LocalApplicationsHistoryHolder histories;
    ProjectsManager projects({}, &local, nullptr, &settings);
    ApplicationManagerModelBuilder builder(&settings, &channelSettings, &histories);
    ApplicationManagerModelHolderImpl holder;
    VelmarkSettingsModelSectionProvider velmarkSection;
    ApplicationManagerModelHolderFacade facade(
        &holder, &local, &remote, &builder, &filters, &channelSettings, &projects, { &velmarkSection }, nullptr);

    const ApplicationManagerModel model = rebuildOnWorker(facade);
    ApplicationManagerDiskSize diskSize;
    // Sizes are worked out for the entries of the finished model, so this comes after the rebuild,
    // and before toJSON(), which is given diskSize.
    diskSize.recalculateSizeNow(model.getLocalEntries());

    const QByteArray json = QJsonDocument(model.toJSON(&pendingActions, &diskSize)).toJson(QJsonDocument::Indented);
    std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
    return 0;
}
