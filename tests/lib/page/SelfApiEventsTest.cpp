/*
 * Drives a SelfApi through its fixture and checks the events it sends out as apiSignal: their
 * names, payloads, order and thread. Events raised before apiReady are held back, the newest
 * payload per name, and that call lets them go; afterwards an event leaves as soon as it is
 * raised. Tests about holding back attach an EventRecorder first and call apiReady later, while
 * the others call apiReady up front so that each source can be watched directly. Sources are the
 * managers in the fixture, whose signals the tests emit by hand, or real calls such as
 * updateSettings and apiCall.
 */
#include "PageApiFixture.h"

#include "feeds/RemoteFeedItem.h"
#include "foundation/WorkerThread.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace {

struct Event {
    QString name;
    QJsonObject args;
    bool onMainThread;
};

// Records every event that leaves the API, with the thread it left on.
class EventRecorder {
public:
    // The connection has no receiver object, so the lambda runs directly on whichever thread emits
    // apiSignal; that is what makes the recorded thread the one the event left on. It captures
    // this and is not disconnected, so a recorder must stay in place for as long as events can
    // leave.
    explicit EventRecorder(SelfApi* api)
    {
        QObject::connect(api, &SelfApi::apiSignal, [this](const QString& name, const QJsonObject& args) {
            events.append({ name, args, QThread::currentThread() == qApp->thread() });
        });
    }

    QStringList names() const
    {
        QStringList result;
        for (const Event& event : events)
            result << event.name;
        return result;
    }

    QList<Event> events;
};

// Payload expected of events without arguments: an object with one null member. A plain empty
// QJsonObject would not compare equal to it.
QJsonObject nothing() { return QJsonObject { { QString(), QJsonValue::Null } }; }

// The icon is given inline as a data address, so a test can tell whether the address comes through
// into the event unchanged.
RemoteFeedItem entry()
{
    return RemoteFeedItem(QJsonObject { { "id", "T" }, { "version", "1.0" }, { "icon_url", "data:image/png;base64,AA==" },
        { "package", QJsonObject { { "type", "tar.gz" } } } });
}

} // namespace

TEST(SelfApiEventsTest, EventsBeforeReadyLeaveOncePerNameInNameOrder)
{
    PageApiFixture fixture;
    EventRecorder recorder(fixture.api.get());
    // Three payloads under one name before the page is ready: n = 1 and n = 2 are replaced, and
    // only n = 3 is left to leave.
    for (int i = 1; i <= 3; ++i)
        fixture.api->apiSignalInternal("totalProgress", { { "n", i } });
    emit fixture.applicationManager->refreshApplicationsList({ { "model", 1 } });
    emit fixture.applicationManager->askToAcceptLicenseAgreement({ { "t", 1 } }, { { "i", 2 } });
    EXPECT_TRUE(recorder.events.isEmpty());

    // The events were raised as totalProgress, refreshApplicationsList,
    // askToAcceptLicenseAgreement, and must leave sorted by name instead.
    fixture.api->apiReady();
    ASSERT_EQ(recorder.names(), QStringList({ "askToAcceptLicenseAgreement", "refreshApplicationsList", "totalProgress" }));
    // The two arguments of the signal become the members tool and item of a single payload.
    EXPECT_EQ(recorder.events[0].args, QJsonObject({ { "tool", QJsonObject { { "t", 1 } } }, { "item", QJsonObject { { "i", 2 } } } }));
    EXPECT_EQ(recorder.events[1].args, QJsonObject({ { "model", 1 } }));
    EXPECT_EQ(recorder.events[2].args, QJsonObject({ { "n", 3 } }));

    // A reloaded page finds nothing held back; later events leave at once, in order.
    recorder.events.clear();
    fixture.api->apiReady();
    EXPECT_TRUE(recorder.events.isEmpty());
    fixture.api->apiSignalInternal("totalProgress", { { "n", 4 } });
    emit fixture.applicationManager->refreshApplicationsList({});
    EXPECT_EQ(recorder.names(), QStringList({ "totalProgress", "refreshApplicationsList" }));
}

// Held-back events leave with no lock held: a receiver may wait for another
// thread that uses the bridge meanwhile (here a reloaded page reporting ready
// again), and an event raised while they leave is neither lost nor
// overtaken by the older payload of its name.
TEST(SelfApiEventsTest, HeldBackEventsLeaveWithoutTheLockAndWhatIsRaisedMeanwhileFollows)
{
    PageApiFixture fixture;
    SelfApi* api = fixture.api.get();
    EventRecorder recorder(api);
    api->apiSignalInternal("a", { { "n", 1 } });
    api->apiSignalInternal("b", { { "n", 1 } });

    std::promise<void> otherReturned;
    std::future<void> returned = otherReturned.get_future();
    std::thread other;
    bool otherReturnedInTime = false;
    // Connected after the recorder, so for each event the recorder's slot runs first: a with n = 1
    // is already noted when this lambda raises a with n = 2.
    QObject::connect(api, &SelfApi::apiSignal, [&](const QString& name, const QJsonObject& args) {
        // Lets only the held-back a through. The a raised below comes back into this lambda, and
        // starting a second thread into the still joinable std::thread would end the program.
        if (name != "a" || args.value("n").toInt() != 1)
            return;
        // This second apiReady runs while the first is still inside its emission. If the first
        // held a lock that the second needs, the promise would stay unset until the wait below
        // gives up.
        other = std::thread([api, &otherReturned] {
            api->apiReady();
            otherReturned.set_value();
        });
        // Only keeps a held lock from hanging the test.
        otherReturnedInTime = returned.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        api->apiSignalInternal("a", { { "n", 2 } });
    });
    api->apiReady();
    // The thread may still be inside set_value when the wait returns, so it is joined before the
    // promise it refers to goes away and before the records are read.
    other.join();

    EXPECT_TRUE(otherReturnedInTime);
    // Counts are compared rather than the whole list, which leaves the place of b open. Two a and
    // one b mean that nothing was lost or sent twice, although two threads called apiReady.
    ASSERT_EQ(recorder.names().count("a"), 2);
    EXPECT_EQ(recorder.names().count("b"), 1);
    // Searches from the end, so it finds the a that left last; that one must carry n = 2.
    const auto lastA = std::find_if(recorder.events.crbegin(), recorder.events.crend(), [](const Event& e) { return e.name == "a"; });
    EXPECT_EQ(lastA->args, QJsonObject({ { "n", 2 } }));
}

TEST(SelfApiEventsTest, AnEventRaisedWhileTheHeldBackOnesLeaveFollowsThem)
{
    PageApiFixture fixture;
    SelfApi* api = fixture.api.get();
    EventRecorder recorder(api);
    api->apiSignalInternal("a", { { "n", 1 } });
    api->apiSignalInternal("b", { { "n", 1 } });
    // Raises the newer a from within the emission of the older one, on the same thread, while b is
    // still waiting. The new event has to queue behind b, which gives a, b, a rather than a, a, b.
    QObject::connect(api, &SelfApi::apiSignal, [api](const QString& name, const QJsonObject& args) {
        if (name == "a" && args.value("n").toInt() == 1)
            api->apiSignalInternal("a", { { "n", 2 } });
    });
    api->apiReady();
    ASSERT_EQ(recorder.names(), QStringList({ "a", "b", "a" }));
    EXPECT_EQ(recorder.events[2].args, QJsonObject({ { "n", 2 } }));

    // Once they have left, events leave at once.
    api->apiSignalInternal("c", {});
    EXPECT_EQ(recorder.names().last(), "c");
}

TEST(SelfApiEventsTest, EachSourceRaisesItsEventWithItsPayload)
{
    PageApiFixture fixture;
    fixture.api->apiReady();
    EventRecorder recorder(fixture.api.get());
    // Taken once, before any case runs; the two cases whose events carry the settings are compared
    // with this copy.
    const QJsonObject settings = fixture.settings->getSettingsJson();
    const QJsonObject pageEntry = entry().toJson(false);

    // Pairs an action with the one event it must cause. The event name can differ from the
    // signal's: showSettingsPage leaves as showSettings, loggedIn as hvAccountLoggedIn.
    struct Case {
        std::function<void()> raise;
        QString name;
        QJsonObject payload;
    };
    const Case cases[] = {
        { [&] { emit fixture.connector->onWindowHidden(); }, "onWindowHidden", nothing() },
        { [&] { emit fixture.connector->onWindowShown(); }, "onWindowShown", nothing() },
        { [&] { emit fixture.connector->showSettingsPage(); }, "showSettings", { { "settings", settings } } },
        { [&] {
             emit fixture.connector->showUninstallFeedbackPrompt(entry(), { { "url", "u" } });
         },
            "showUninstallFeedbackPrompt", { { "item", pageEntry }, { "uninstallFeedback", QJsonObject { { "url", "u" } } } } },
        { [&] { emit fixture.settings->proxyCredentialsRequired("proxy:3128"); }, "showProxyCredentialsDialog",
            { { "settings", settings }, { "proxyUrl", "proxy:3128" } } },
        { [&] { emit fixture.settings->modalActionProgress("Moving"); }, "modalActionProgress", { { "description", "Moving" } } },
        { [&] { emit fixture.settings->modalActionFinished(); }, "modalActionFinished", nothing() },
        { [&] {
             emit fixture.updateManager->onStatusChange({ { "updateRunning", false } });
         },
            "onSelfUpdateStatusChange", { { "updateRunning", false } } },
        { [&] { emit fixture.driftelManager->proposeInstallItem(entry()); }, "proposeInstallItem", { { "feed_item", pageEntry } } },
        { [&] {
             emit fixture.applicationManager->refreshApplicationsList({ { "m", 1 } });
         },
            "refreshApplicationsList", { { "m", 1 } } },
        { [&] {
             // An empty second argument must still appear, as an empty item object, rather than be
             // dropped from the payload.
             emit fixture.applicationManager->askToAcceptLicenseAgreement({ { "t", 1 } }, {});
         },
            "askToAcceptLicenseAgreement", { { "tool", QJsonObject { { "t", 1 } } }, { "item", QJsonObject() } } },
        { [&] { emit fixture.account->loggedIn(false, "Denied"); }, "hvAccountLoggedIn",
            { { "success", false }, { "message", "Denied" } } },
    };
    for (const Case& c : cases) {
        recorder.events.clear();
        c.raise();
        // Compares the whole list, so a source that raises an extra event fails too. ASSERT also
        // stops the test before events[0] is read from an empty list.
        ASSERT_EQ(recorder.names(), QStringList { c.name });
        EXPECT_EQ(recorder.events[0].args, c.payload) << qPrintable(c.name);
    }
    // The feed entry keeps its own icon address in events.
    EXPECT_EQ(pageEntry.value("icon_url").toString(), "data:image/png;base64,AA==");

    // The total progress arrives as the progress manager sends it.
    recorder.events.clear();
    ActionProgress* progress = fixture.progress->createProgress("Working", ActionProgress::NORMAL, true);
    // Polls for the event instead of expecting it to be there when createProgress returns.
    EXPECT_TRUE(waitUntil([&] { return recorder.names().contains("totalProgress"); }));
    const QJsonArray actions = recorder.events.last().args.value("subprogress").toArray();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0].toObject().value("name").toString(), "Working");
    // The test deletes the progress itself, while the fixture with its progress manager still
    // exists.
    delete progress;
}

TEST(SelfApiEventsTest, SettingsChangedCarriesTheSettingsAsTheyAreNow)
{
    PageApiFixture fixture;
    fixture.api->apiReady();
    EventRecorder recorder(fixture.api.get());
    // One update must give exactly one event, even though the change is made through a callback.
    fixture.settings->updateSettings([](SelfSettings& settings) { settings.setAllowAnonymousStatistics(true); });
    ASSERT_EQ(recorder.names(), QStringList { "settingsChanged" });
    const QJsonObject payload = recorder.events[0].args;
    // The settings are read again after the update, so a payload built from the old values would
    // differ.
    EXPECT_EQ(payload, fixture.settings->getSettingsJson());
    EXPECT_TRUE(payload.contains("defaults"));
    EXPECT_TRUE(payload.value("statistics").toObject().value("allow").toBool());
}

TEST(SelfApiEventsTest, EventsFromWorkersLeaveOnTheMainThread)
{
    PageApiFixture fixture;
    fixture.api->apiReady();
    EventRecorder recorder(fixture.api.get());
    // Plain pointers are handed to the worker and the fixture keeps ownership, hence the wait for
    // running tasks further down.
    HVAccount* account = fixture.account.get();
    UpdateManager* updateManager = fixture.updateManager.get();
    WorkerThread::runInThread([account, updateManager] {
        emit account->loggedIn(true, "Welcome");
        emit updateManager->onStatusChange({ { "updateRunning", true } });
    });
    ASSERT_TRUE(waitUntil([&] { return recorder.events.size() == 2; }));
    // The worker may still be inside the last emission, walking the update
    // manager's connections: the fixture goes only once it has returned.
    ASSERT_TRUE(waitUntil([] { return WorkerThread::runningTasks() == 0; }));
    // Crossing to the main thread must also keep the order in which the worker raised the two
    // events.
    EXPECT_EQ(recorder.names(), QStringList({ "hvAccountLoggedIn", "onSelfUpdateStatusChange" }));
    for (const Event& event : recorder.events)
        EXPECT_TRUE(event.onMainThread) << qPrintable(event.name);
}

TEST(SelfApiEventsTest, ProposedInstallBringsUpTheWindowBeforeThePageIsReady)
{
    PageApiFixture fixture;
    EventRecorder recorder(fixture.api.get());
    int shown = 0;
    QObject::connect(fixture.connector.get(), &UIApiConnector::showWindow, [&] { ++shown; });
    emit fixture.driftelManager->proposeInstallItem(entry());
    // The window request is emitted within the proposal itself, whereas the event for the page
    // stays held back until apiReady.
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(recorder.events.isEmpty());
    fixture.api->apiReady();
    ASSERT_EQ(recorder.names(), QStringList { "proposeInstallItem" });
    EXPECT_EQ(recorder.events[0].args.value("feed_item").toObject().value("id").toString(), "T");
}

TEST(SelfApiEventsTest, InstallLocationChangeWaitsForRunningTools)
{
    // Declared before the fixture, so the install directory outlives everything that uses it.
    QTemporaryDir root;
    const QString install = root.filePath("install");
    const QString channel = install + "/apps/T/ch-0";
    ASSERT_TRUE(QDir().mkpath(channel));
    PageApiFixture fixture(QJsonDocument(QJsonObject { { "install_location", install } }).toJson());
    fixture.api->apiReady();
    EventRecorder recorder(fixture.api.get());
    const QByteArray before = fixture.settingsFileBytes();

    QProcess tool;
    // The sleep program itself lies outside the install location; only its working directory,
    // inside a channel of tool T, ties it there and makes it count as running.
    tool.setWorkingDirectory(channel);
    tool.start("sleep", { "60" });
    ASSERT_TRUE(tool.waitForStarted());
    const QString location = root.filePath("elsewhere");
    // The call gives the same answer whether or not a tool is running, so the event and the
    // unchanged settings file are what show that the move was put off.
    EXPECT_EQ(fixture.api->apiCall({ { "method", "saveInstallLocation" }, { "location", location } }).value, "");
    ASSERT_EQ(recorder.names(), QStringList { "askCloseRunning" });
    EXPECT_EQ(recorder.events[0].args, QJsonObject({ { "location", location } }));
    EXPECT_EQ(fixture.settingsFileBytes(), before);

    // With no tool running the move is asked for; the location itself
    // changes only once the move has brought every tool there.
    tool.kill();
    // Waits until the process is really gone; otherwise the next call could still find it running.
    tool.waitForFinished();
    recorder.events.clear();
    QSignalSpy moveRequests(fixture.settings.get(), &SettingsManager::installLocationRequested);
    EXPECT_EQ(fixture.api->apiCall({ { "method", "saveInstallLocation" }, { "location", location } }).value, "");
    EXPECT_FALSE(recorder.names().contains("askCloseRunning"));
    ASSERT_EQ(moveRequests.size(), 1);
    EXPECT_EQ(moveRequests[0][0].toString(), location);
    EXPECT_EQ(fixture.settingsFileBytes(), before);
}

// What waits for the page's first answer starts once a run: a reloaded page's
// answers start nothing again.
TEST(SelfApiEventsTest, OnlyTheRunsFirstAnswerTellsThatThePageHasIt)
{
    PageApiFixture fixture;
    QSignalSpy answered(fixture.api.get(), &SelfApi::pageAnswered);
    EXPECT_EQ(answered.count(), 0);
    // This first answer counts although apiReady has not been called yet. The later apiReady does
    // not reset that, so the count is still 1 after three answers.
    fixture.api->requestAnswered();
    EXPECT_EQ(answered.count(), 1);
    fixture.api->apiReady();
    fixture.api->requestAnswered();
    fixture.api->requestAnswered();
    EXPECT_EQ(answered.count(), 1);
}
