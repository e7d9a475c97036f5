/*
 * Tests how the list of available tools is fetched, kept and announced, against a local publisher,
 * ports where nothing answers and host names that don't resolve. RemoteApplicationsHarness points
 * a RemoteApplications at given servers, runs refreshes on a worker thread and notes the signals
 * in order. Tests that refresh then check the result together with the stored feed, the signals or
 * the requests the publisher recorded. A refresh depends on the ones before it, since later
 * requests are conditional on earlier downloads, so a case that needs a clean start makes a new
 * harness.
 */
#include "FeedRefreshFixture.h"
#include "SharedPki.h"

#include "feeds/ApplicationFeedJSONLoader.h"
#include "feeds/ApplicationIconHolder.h"
#include "feeds/RemoteApplications.h"
#include "feeds/SignatureManager.h"
#include "foundation/Build.h"
#include "foundation/PublisherServices.h"
#include "support/LocalPublisher.h"
#include "support/MessageRecorder.h"
#include "support/ScopedEnvironment.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

const QString INTERNAL = FeedRefreshFixture::INTERNAL_FEED;
const QString PUBLIC = FeedRefreshFixture::PUBLIC_FEED;
const QString THIRDPARTY = FeedRefreshFixture::THIRDPARTY_FEED;
const QString OFFLINE_ERROR = QStringLiteral("Cannot connect to server. Information may be outdated.");

// The paths in the order the publisher got them. The public feed is requested with a query and
// still compares equal to PUBLIC, so the recorded path has none.
QStringList paths(const QJsonArray& requests)
{
    QStringList result;
    for (const QJsonValue& request : requests)
        result << request.toObject().value(QStringLiteral("path")).toString();
    return result;
}

// Null when no manager can be made from the built-in certificate, so the caller has to check
// before use.
std::unique_ptr<SignatureManager> builtInSignatureManager()
{
    const Result<SignatureManager*> created = SignatureManager::create(QStringLiteral(":/feed-ca.crt"), nullptr);
    return std::unique_ptr<SignatureManager>(created.ok ? created.value : nullptr);
}

// A RemoteApplications whose servers are the given base URLs, counting its signals.
class RemoteApplicationsHarness {
public:
    RemoteApplicationsHarness(const SignatureManager* signatureManager, const QString& downloadServer, const QString& internalServer)
    {
        // The variables are set before RemoteApplications is made, so they are in place whenever
        // it looks for its servers.
        environment.set(PublisherServices::DOWNLOAD_SERVER_VARIABLE, downloadServer.toUtf8());
        environment.set(PublisherServices::INTERNAL_FEED_SERVER_VARIABLE, internalServer.toUtf8());
        remote = std::make_unique<RemoteApplications>(
            signatureManager, QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"), fixture.progress(), fixture.settings(), nullptr);
        // Connected without a receiver object, the lambda runs in the thread that emits, which is
        // a worker during a refresh. The list has no lock, so read it once the refresh is over.
        QObject::connect(remote.get(), &RemoteApplications::onRemoteFeedUpdated, [this] { emitted.append(QStringLiteral("updated")); });
        QObject::connect(remote.get(), &RemoteApplications::onEmbeddedFeedLoaded, [this] { emitted.append(QStringLiteral("embedded")); });
    }

    Result<bool> refresh()
    {
        // Stays a failure if the worker never gets to run the refresh.
        Result<bool> result = errorResult("not run");
        FeedRefreshFixture::runOnWorker([&] { result = remote->updateRemoteFeed(false); });
        return result;
    }

    // Members are destroyed in reverse order, so remote goes before the fixture whose progress and
    // settings it was given, and before the environment object.
    ScopedEnvironment environment;
    FeedRefreshFixture fixture;
    std::unique_ptr<RemoteApplications> remote;
    QStringList emitted;
};

} // namespace

TEST(RemoteApplications, FeedUrlsComeFromTheConfiguredServersWithAnEncodedUserId)
{
    // The download server ends in a slash and the feed paths begin with one. The expected URLs
    // have a single slash there, so the trailing one must be dropped.
    const SelfSettings settings(QJsonObject { { "internal",
        QJsonObject { { "publisher",
            QJsonObject {
                { "download_server", "http://127.0.0.1:8080/" }, { "internal_feed_server", "https://feeds.corp.test:8443" } } } } } });
    ScopedEnvironment environment;
    // Variables from the surrounding environment could name other servers, so they are unset and
    // the settings decide.
    environment.unset(PublisherServices::DOWNLOAD_SERVER_VARIABLE);
    environment.unset(PublisherServices::INTERNAL_FEED_SERVER_VARIABLE);
    const PublisherServices services(settings);

    // The second id holds characters that would end its parameter. &, =, #, % and the blank become
    // %26, %3D, %23, %25 and %20, so it stays one value and can't add a second build. Only the
    // public feed's URL carries the query.
    const struct {
        QString userId;
        QString query;
    } cases[] = {
        { "0f8fad5b-d9cb-469f-a165-70867728950e", "uuid=0f8fad5b-d9cb-469f-a165-70867728950e&build=Ambrel-" + Build::Version },
        { "x&build=evil#%2 y", "uuid=x%26build%3Devil%23%252%20y&build=Ambrel-" + Build::Version },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userId.toStdString());
        EXPECT_EQ(RemoteApplications::feedUrls(services, c.userId),
            QStringList({ "https://feeds.corp.test:8443" + INTERNAL, "http://127.0.0.1:8080" + PUBLIC + "?" + c.query,
                "http://127.0.0.1:8080" + THIRDPARTY }));
    }
}

TEST(RemoteApplications, OnlyTheInternalFeedDependsOnItsHostResolving)
{
    // An address in place of a name needs no lookup, so the internal feed counts as available even
    // if nothing listens there.
    const QString resolvable = QStringLiteral("http://127.0.0.1:8443") + INTERNAL;
    EXPECT_TRUE(RemoteApplications::checkAvailablity(resolvable, resolvable).ok);

    // Names under .invalid are reserved and don't resolve, so no real host can make this case pass
    // by chance.
    const QString unknown = QStringLiteral("https://feeds.invalid:8443") + INTERNAL;
    // The second argument says which URL is the internal feed. The public one has an unknown host
    // too, yet passes, because its URL isn't that one.
    EXPECT_TRUE(RemoteApplications::checkAvailablity(QStringLiteral("https://feeds.invalid") + PUBLIC, unknown).ok);
    const Result<void> result = RemoteApplications::checkAvailablity(unknown, unknown);
    ASSERT_FALSE(result.ok);
    // Which of the two the resolver gives depends on the machine's network.
    EXPECT_TRUE(result.error.endsWith(QStringLiteral(" feeds.invalid, skipping ") + unknown)
        || result.error.endsWith(QStringLiteral(" feeds.invalid most probably offline")))
        << result.error.toStdString();
}

TEST(RemoteApplications, RefreshesAllFeedsConditionallyAndAnnouncesOnlyChanges)
{
    QTemporaryDir keys;
    ASSERT_TRUE(LocalPublisher::makeKeys(keys.path()).ok);
    LocalPublisher publisher;
    ASSERT_TRUE(publisher.start(keys.path())) << publisher.errorText().toStdString();
    const QString lastModified = QStringLiteral("Fri, 02 Jan 2026 03:04:05 GMT");
    // A fixed time for all three files makes their Last-Modified value known, so the second
    // refresh can be checked for sending it back.
    for (const QString& path : { INTERNAL, PUBLIC, THIRDPARTY })
        ASSERT_TRUE(publisher.setModificationTime(path, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC)));
    const Result<SignatureManager*> created = SignatureManager::create(keys.filePath(QStringLiteral("root.crt")), nullptr);
    ASSERT_TRUE(created.ok) << created.error.toStdString();
    std::unique_ptr<SignatureManager> signatureManager(created.value);
    const QString server = publisher.url(QString()).toString();
    // One publisher plays both the internal and the download server, so all requests land in a
    // single record.
    RemoteApplicationsHarness harness(signatureManager.get(), server, server);

    const Result<bool> first = harness.refresh();
    ASSERT_TRUE(first.ok) << first.error.toStdString();
    // ok tells whether the refresh worked, the value whether the lists changed. The first refresh
    // fills an empty list, so it is a change.
    EXPECT_TRUE(first.value);
    EXPECT_EQ(harness.emitted, QStringList({ "updated" }));
    EXPECT_GE(harness.remote->getRemoteFeed().size(), 36);
    const QJsonArray firstRequests = publisher.requests();
    EXPECT_EQ(paths(firstRequests), QStringList({ INTERNAL, PUBLIC, THIRDPARTY }));
    for (const QJsonValue& request : firstRequests) {
        const QJsonObject headers = request.toObject().value(QStringLiteral("headers")).toObject();
        EXPECT_EQ(request.toObject().value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
        EXPECT_EQ(headers.value(QStringLiteral("User-Agent")).toString(), Build::UserAgent);
        EXPECT_EQ(headers.value(QStringLiteral("Accept-Encoding")).toString(), QStringLiteral("identity"));
        // 10800 seconds are three hours.
        EXPECT_EQ(headers.value(QStringLiteral("Cache-Control")).toString(), QStringLiteral("max-age=10800, must-revalidate"));
        // Nothing has been downloaded yet, so there is no earlier time to send.
        EXPECT_FALSE(headers.contains(QStringLiteral("If-Modified-Since")));
    }

    // Made after the first refresh, so the messages counted below belong to the second one.
    MessageRecorder recorder;
    const Result<bool> second = harness.refresh();
    ASSERT_TRUE(second.ok) << second.error.toStdString();
    EXPECT_FALSE(second.value);
    EXPECT_EQ(harness.emitted, QStringList({ "updated" }));
    QJsonArray secondRequests = publisher.requests();
    // The publisher's record keeps growing, so the first refresh's three requests are taken off.
    // The isEmpty() check stops the loop when there were fewer.
    for (int i = 0; i < 3 && !secondRequests.isEmpty(); ++i)
        secondRequests.removeFirst();
    EXPECT_EQ(paths(secondRequests), QStringList({ INTERNAL, PUBLIC, THIRDPARTY }));
    for (const QJsonValue& request : secondRequests) {
        const QJsonObject headers = request.toObject().value(QStringLiteral("headers")).toObject();
        EXPECT_EQ(headers.value(QStringLiteral("If-Modified-Since")).toString(), lastModified);
    }
    // One line for each feed answered with 304.
    EXPECT_EQ(recorder.messages(QtDebugMsg).filter(QStringLiteral("Feed was not modified")).size(), 3);
}

TEST(RemoteApplications, ListsAreComparedInOrderAndReplacedSeparately)
{
    LocalPublisher publisher;
    ASSERT_TRUE(publisher.start()) << publisher.errorText().toStdString();
    const QString server = publisher.url(QString()).toString();
    // Just the public feed gets published in this test; the internal and third-party ones are
    // missing, and each refresh still has to succeed.
    RemoteApplicationsHarness harness(SharedPki::get().manager.get(), server, server);
    // Also the day of January given to the file, so it must stay at 31 or below.
    int version = 0;
    auto publish = [&](const QStringList& entries, const QStringList& patches) {
        // A newer file each time, so the server never answers 304.
        ++version;
        EXPECT_TRUE(publisher.putFile(PUBLIC, FeedRefreshFixture::signedFeed(entries, {}, patches)));
        // Unchanged content under a newer date is downloaded and parsed again, so "the same again"
        // tests the comparison of the lists and not the 304 path.
        EXPECT_TRUE(publisher.setModificationTime(PUBLIC, QDateTime(QDate(2026, 1, version), QTime(0, 0), Qt::UTC)));
    };

    // Entries and patches each count on their own: swapping x and y is a change, and so is a
    // second patch beside unchanged entries. In the last step the entries go and the patches stay.
    const struct {
        const char* name;
        QStringList entries;
        QStringList patches;
        bool changed;
    } steps[] = {
        { "first content", { "x", "y" }, { "x" }, true },
        { "the same again", { "x", "y" }, { "x" }, false },
        { "the same entries in another order", { "y", "x" }, { "x" }, true },
        { "only the patches changed", { "y", "x" }, { "x", "y" }, true },
        { "patches without entries", {}, { "x", "y" }, true },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        publish(step.entries, step.patches);
        // Cleared so that each step sees its own signals alone.
        harness.emitted.clear();
        const Result<bool> result = harness.refresh();
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.value, step.changed);
        EXPECT_EQ(harness.emitted, step.changed ? QStringList({ "updated" }) : QStringList());
        EXPECT_EQ(FeedRefreshFixture::applicationIds(harness.remote->getRemoteFeed()), step.entries);
        EXPECT_EQ(harness.remote->getRemotePatches().size(), step.patches.size());
    }
}

// A stored feed's entries hold their icons in the registry: the icon of a
// build gone from the feed is released, the icon of a build still in it (an
// unchanged or a changed entry) stays, and a new build's icon is served.
TEST(RemoteApplications, IconsOfBuildsGoneFromTheFeedAreReleased)
{
    // The lists are stored directly in this test and no refresh runs, so the server addresses
    // don't matter.
    RemoteApplicationsHarness harness(SharedPki::get().manager.get(), QStringLiteral("http://127.0.0.1:9"), QString());
    // Version and build are the same in all entries, so the type tells them apart. The icon text
    // becomes the bytes of the data URL, which lets the test recognise each icon when it is
    // served.
    const auto entry = [](const char* type, const char* description, const char* icon) {
        return RemoteFeedItem(QJsonObject { { "id", type }, { "version", "1.0" }, { "build", "1.0.1" }, { "description", description },
            { "icon_url", QStringLiteral("data:image/png;base64,") + QByteArray(icon).toBase64() } });
    };
    // The page's model names every entry's icon.
    const auto iconIds = [&harness] {
        QStringList ids;
        for (const RemoteFeedItem& item : harness.remote->getRemoteFeed())
            ids << item.toJson(true).value(QStringLiteral("icon_url")).toString();
        return ids;
    };
    const auto served = [](const QString& id) { return ApplicationIconHolder::getInstance().getIcon(id).data; };

    ASSERT_TRUE(harness.remote->storeFeedLists({ entry("gone", "", "icon of a gone build"), entry("kept", "", "icon of a kept build"),
                                                   entry("changed", "", "icon of a changed build") },
        {}));
    const QStringList before = iconIds();
    ASSERT_EQ(before.size(), 3);
    EXPECT_EQ(served(before.at(0)), QByteArray("icon of a gone build"));

    ASSERT_TRUE(harness.remote->storeFeedLists(
        { entry("kept", "", "icon of a kept build"), entry("changed", "a new description", "icon of a changed build"),
            entry("new", "", "icon of a new build") },
        {}));
    const QStringList after = iconIds();
    ASSERT_EQ(after.size(), 3);
    // "kept" and "changed" move from places 1 and 2 to places 0 and 1. Their ids must be the same
    // as before, so an id already handed out stays good.
    EXPECT_EQ(after.mid(0, 2), before.mid(1, 2));
    // A released id gives empty data.
    EXPECT_EQ(served(before.at(0)), QByteArray());
    EXPECT_EQ(served(after.at(0)), QByteArray("icon of a kept build"));
    EXPECT_EQ(served(after.at(1)), QByteArray("icon of a changed build"));
    EXPECT_EQ(served(after.at(2)), QByteArray("icon of a new build"));

    // An empty feed leaves none of them behind.
    ASSERT_TRUE(harness.remote->storeFeedLists({}, {}));
    for (const QString& id : after)
        EXPECT_EQ(served(id), QByteArray()) << qPrintable(id);
}

TEST(RemoteApplications, StartsWithTheBuiltInFeedAndKeepsItWhenTheFirstRefreshFindsNoServer)
{
    // The built-in feed is checked against the built-in certificate, not the test keys.
    const std::unique_ptr<SignatureManager> signatureManager = builtInSignatureManager();
    ASSERT_TRUE(signatureManager);
    QFile resource(RemoteApplications::BUILT_IN_FEED);
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    // Parsed here on its own, to know what the preloaded list should hold.
    const Result<ParsedApplicationFeedJSON> builtIn
        = ApplicationFeedJSONLoader(signatureManager.get()).parse(RemoteApplications::BUILT_IN_FEED, resource.readAll());
    ASSERT_TRUE(builtIn.ok);

    // Nothing listens on port 1 of the loopback address.
    RemoteApplicationsHarness harness(signatureManager.get(), QStringLiteral("http://127.0.0.1:1"), QStringLiteral("http://127.0.0.1:1"));
    EXPECT_TRUE(harness.remote->getRemoteFeed().isEmpty());
    harness.remote->preloadFeedFromResources();
    // The order counts: the embedded feed is announced first, then the update it brings.
    EXPECT_EQ(harness.emitted, QStringList({ "embedded", "updated" }));
    EXPECT_EQ(harness.remote->getRemoteFeed(), builtIn.value.items);
    EXPECT_TRUE(harness.remote->getRemotePatches().isEmpty());

    harness.emitted.clear();
    // No server accepts a connection. The refresh fails with a single progress error for the whole
    // run, not one per feed, and the list loaded before it stays.
    const Result<bool> result = harness.refresh();
    ASSERT_FALSE(result.ok);
    EXPECT_EQ(result.error, QStringLiteral("Failed to download feed"));
    EXPECT_EQ(harness.remote->lastFetchProblem(), "could not reach the download server 127.0.0.1:1: connection refused");
    EXPECT_EQ(harness.fixture.progressErrors(), QStringList({ OFFLINE_ERROR }));
    EXPECT_EQ(harness.remote->getRemoteFeed(), builtIn.value.items);
    EXPECT_TRUE(harness.emitted.isEmpty());
}

TEST(RemoteApplications, BuiltInFeedThatFailsVerificationChangesNothing)
{
    // This manager is built on the test keys, so the built-in feed, which other keys signed, fails
    // its verification.
    RemoteApplicationsHarness harness(
        SharedPki::get().manager.get(), QStringLiteral("http://127.0.0.1:1"), QStringLiteral("http://127.0.0.1:1"));
    MessageRecorder recorder;
    harness.remote->preloadFeedFromResources();
    EXPECT_TRUE(harness.emitted.isEmpty());
    EXPECT_TRUE(harness.remote->getRemoteFeed().isEmpty());
    EXPECT_EQ(recorder.messages(QtCriticalMsg).filter(QStringLiteral("Unable to parse built-in feed")).size(), 1);
}

TEST(RemoteApplications, InternalFeedOfAnUnknownHostIsNeverRequested)
{
    LocalPublisher publisher;
    ASSERT_TRUE(publisher.start()) << publisher.errorText().toStdString();
    ASSERT_TRUE(publisher.putFile(PUBLIC, FeedRefreshFixture::signedFeed({ "public" })));
    ASSERT_TRUE(publisher.putFile(THIRDPARTY, FeedRefreshFixture::signedFeed({ "thirdparty" })));
    // The internal feed is there to be had, and its URL below has the publisher's own port, so the
    // failed lookup is what keeps it from being requested.
    ASSERT_TRUE(publisher.putFile(INTERNAL, FeedRefreshFixture::signedFeed({ "internal" })));
    const QString internalServer = QStringLiteral("http://feeds.invalid:%1").arg(publisher.port());
    RemoteApplicationsHarness harness(SharedPki::get().manager.get(), publisher.url(QString()).toString(), internalServer);

    MessageRecorder recorder;
    const Result<bool> result = harness.refresh();
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(FeedRefreshFixture::applicationIds(harness.remote->getRemoteFeed()), QStringList({ "public", "thirdparty" }));
    EXPECT_EQ(paths(publisher.requests()), QStringList({ PUBLIC, THIRDPARTY }));
    // Qt's debug stream puts quotes around a QString, so these logged lines end in one.
    const QString notFound = QStringLiteral(" feeds.invalid, skipping ") + internalServer + INTERNAL + QLatin1Char('"');
    const QString offline = QStringLiteral(" feeds.invalid most probably offline\"");
    int lines = 0;
    for (const QString& message : recorder.messages(QtDebugMsg))
        lines += message.endsWith(notFound) || message.endsWith(offline) ? 1 : 0;
    // One line for the one refresh, whichever of the two wordings it has.
    EXPECT_EQ(lines, 1);
}

TEST(RemoteApplications, RefreshesStartedTogetherRunOneAfterTheOther)
{
    LocalPublisher publisher;
    ASSERT_TRUE(publisher.start()) << publisher.errorText().toStdString();
    // Each feed holds one entry named after the last part of its path, so the three lists differ.
    for (const QString& path : { INTERNAL, PUBLIC, THIRDPARTY })
        ASSERT_TRUE(publisher.putFile(path, FeedRefreshFixture::signedFeed({ path.section(QLatin1Char('/'), -1) })));
    const QString server = publisher.url(QString()).toString();
    RemoteApplicationsHarness harness(SharedPki::get().manager.get(), server, server);

    QList<Result<bool>> results;
    QMutex resultsMutex;
    auto refresh = [&] {
        const Result<bool> result = harness.remote->updateRemoteFeed(false);
        // The lock is taken after the refresh and guards the list of results alone. Held earlier,
        // it would itself make the refreshes take turns, and the test would prove nothing.
        QMutexLocker lock(&resultsMutex);
        results.append(result);
    };
    std::unique_ptr<QThread> first(QThread::create(refresh));
    std::unique_ptr<QThread> second(QThread::create(refresh));
    first->start();
    second->start();
    // Both threads must be done before results and harness.emitted are read, as the workers write
    // to them.
    ASSERT_TRUE(waitUntil([&] { return first->isFinished() && second->isFinished(); }, 120000));

    // The second refresh saw the first one's state: it asked conditionally and changed nothing.
    ASSERT_EQ(results.size(), 2);
    EXPECT_TRUE(results.at(0).ok && results.at(1).ok);
    EXPECT_TRUE(results.at(0).value);
    EXPECT_FALSE(results.at(1).value);
    EXPECT_EQ(harness.emitted, QStringList({ "updated" }));
    const QJsonArray requests = publisher.requests();
    ASSERT_EQ(requests.size(), 6);
    for (int i = 0; i < requests.size(); ++i) {
        const QJsonObject headers = requests.at(i).toObject().value(QStringLiteral("headers")).toObject();
        // Requests 0 to 2 belong to the first refresh and 3 to 5 to the second. Had the two
        // overlapped, a request without the header would turn up among the last three.
        EXPECT_EQ(headers.contains(QStringLiteral("If-Modified-Since")), i >= 3) << i;
    }
}

// What the user is told when the list of tools cannot be used names its
// cause: a web page in its place (a network's sign-in page), a document cut
// short or not a signed document at all, or a signature that does not check
// out; whether the public feed fails alone, beside a server that publishes
// no internal or third-party feed (404), or every feed fails alike. Absent
// optional feeds beside a public feed that comes are no problem at all.
TEST(RemoteApplications, EachFeedFaultIsToldByItsCauseAndAbsentOptionalFeedsHideNothing)
{
    LocalPublisher publisher;
    ASSERT_TRUE(publisher.start()) << publisher.errorText().toStdString();
    const QByteArray whole = FeedRefreshFixture::signedFeed({ "t1" });
    // A byte of the signed content changed: the structure is whole, the signature is not.
    QByteArray forged = whole;
    // Finds the start of the xz data inside the signed document. The literal is in two parts
    // because a hex escape takes in all hex digits that follow it, and 7 is one.
    const int content = forged.indexOf(QByteArray("\xfd"
                                                  "7zXZ",
        5));
    // The signature's wrapping comes before the content, so a real match lies past 0; -1 would
    // mean that nothing was found.
    ASSERT_GT(content, 0);
    // XOR with a value other than zero always changes the byte, and the length stays the same, so
    // the content is all that differs.
    forged[content + 40] = char(forged.at(content + 40) ^ 0x55);
    const QString damaged = QStringLiteral("the list of tools from the server is damaged");
    // The web page begins with a line break, so leading blanks must not keep it from being
    // recognised. Plain unsigned JSON counts as damaged, just like a document cut in half, while
    // the forged one has a message of its own.
    const struct {
        const char* name;
        QByteArray body;
        QString told;
    } faults[] = {
        { "a web page", "\n<!DOCTYPE html>\n<html><body><form>Sign in to the network</form></body></html>\n",
            QStringLiteral("the server sent a web page instead of the list of tools (a network sign-in page?)") },
        { "a document cut short", whole.left(whole.size() / 2), damaged },
        { "not a signed document", FeedRefreshFixture::feedJson({ "t1" }), damaged },
        { "a signature that does not check out", forged, QStringLiteral("the list of tools the server sent could not be verified") },
    };
    const QJsonObject optionalAbsent { { INTERNAL, QJsonObject { { "status", 404 } } }, { THIRDPARTY, QJsonObject { { "status", 404 } } } };
    const QString server = publisher.url(QString()).toString();
    for (const auto& fault : faults) {
        for (const bool publicAlone : { true, false }) {
            SCOPED_TRACE(std::string(fault.name) + (publicAlone ? ", the public feed alone" : ", every feed"));
            // The faulty body goes to all three paths even when the public feed is to fail alone;
            // the 404 faults then hide the other two.
            for (const QString& path : { INTERNAL, PUBLIC, THIRDPARTY })
                ASSERT_TRUE(publisher.putFile(path, fault.body));
            ASSERT_TRUE(publisher.setFaults(publicAlone ? optionalAbsent : QJsonObject()));
            // A new harness for each case, so that no earlier download makes the requests
            // conditional and no earlier problem lingers.
            RemoteApplicationsHarness harness(SharedPki::get().manager.get(), server, server);
            EXPECT_FALSE(harness.refresh().ok);
            EXPECT_EQ(harness.remote->lastFetchProblem(), fault.told);
        }
    }

    // The other two paths still hold the last faulty body, and the 404 faults keep it from being
    // served.
    ASSERT_TRUE(publisher.putFile(PUBLIC, whole));
    ASSERT_TRUE(publisher.setFaults(optionalAbsent));
    RemoteApplicationsHarness harness(SharedPki::get().manager.get(), server, server);
    ASSERT_TRUE(harness.refresh().ok);
    EXPECT_EQ(FeedRefreshFixture::applicationIds(harness.remote->getRemoteFeed()), QStringList { "t1" });
    EXPECT_EQ(harness.remote->lastFetchProblem(), QString());
}
