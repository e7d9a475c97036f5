/*
 * Runs the statistics sender against a publisher on this machine and compares what was posted with
 * what is left in the event log. The fixture points the sender at the publisher through an
 * environment variable; the served configuration names the upload address, the sampled share and
 * the folder of the whitelist. A test writes the log, makes the sender with start(), triggers a
 * job and waits for the worker threads before it looks at posts() and log(). The tests of rules
 * and build ranges call static functions and need no publisher.
 */
#include "account/HalvornAnalytics.h"

#include "desktop/SettingsSeams.h"
#include "foundation/ProgressManager.h"
#include "foundation/PublisherServices.h"
#include "foundation/SettingsManager.h"
#include "foundation/WorkerThread.h"
#include "support/FileSizeLimit.h"
#include "support/InMemorySecretStore.h"
#include "support/LocalPublisher.h"
#include "support/MessageRecorder.h"
#include "support/PrivateHome.h"
#include "support/ScopedEnvironment.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <memory>

namespace {

const QString UPLOAD = QStringLiteral("/statistics/upload");

QByteArray record(const QString& group, const QString& eventId, int sequence)
{
    const QJsonObject line { { "group", QJsonObject { { "id", group }, { "version", "1" } } }, { "bucket", "-1" },
        { "event", QJsonObject { { "id", eventId }, { "count", 1 }, { "data", QJsonObject { { "n", sequence } } } } },
        { "session", "0123456789ab" } };
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n";
}

// The whitelist of these tests: "tool" allows the events "start" and
// "stop"; "state" allows "enabled" and "disabled" only.
const QByteArray WHITELIST = R"({"groups": [
    {"id": "tool", "builds": [{"from": "1.0"}], "rules": {"event_id": ["{enum:start|stop}"]}},
    {"id": "state", "builds": [{"from": "1.0"}], "rules": {"event_id": ["{enum#state}"]}}]})";

class Sending : public ::testing::Test {
protected:
    Sending()
    {
        usePrivateHome(home.path());
        EXPECT_TRUE(publisher.start()) << publisher.errorText().toStdString();
        environment.set(PublisherServices::STATISTICS_CONFIG_SERVER_VARIABLE, publisher.url("").toString().toUtf8());
        QFile file(home.filePath("settings.json"));
        file.open(QIODevice::WriteOnly);
        file.write(R"({"statistics": {"allow": true}})");
        file.close();
        settings = std::make_unique<SettingsManager>(home.filePath("settings.json"), nullptr, desktopSettingsSeams(&secrets));
        putWhitelist(WHITELIST);
    }

    // This body runs before the members are destroyed, so a job that still uses the sender, the
    // settings or the publisher ends first.
    ~Sending() override { waitForJobs(); }

    void start(const QString& deviceId = QStringLiteral("device"))
    {
        analytics = std::make_unique<HalvornAnalytics>(deviceId, home.filePath("events.log"), &progress, settings.get(), nullptr);
    }

    // A null upload means the publisher's own address, while an empty string would be served as it
    // is. One arg() call inserts the three values, so a percent sign inside an address is not
    // taken for a placeholder.
    void putConfig(const QString& percent, const QString& upload = QString())
    {
        const QString url = upload.isNull() ? publisher.url(UPLOAD).toString() : upload;
        publisher.putFile("storage/telvex/config/AR/borrin-v3-assistant.xml",
            QStringLiteral(R"(<config><service url="%1" percent-traffic="%2" white-list-service="%3"/></config>)")
                .arg(url, percent, publisher.url("/lists/").toString())
                .toUtf8());
    }

    void putWhitelist(const QByteArray& document) { publisher.putFile("lists/AR.json", document); }

    void writeLog(const QByteArray& text)
    {
        QFile file(home.filePath("events.log"));
        file.open(QIODevice::WriteOnly);
        file.write(text);
    }

    // A log that does not exist reads as empty too, so a comparison with an empty text holds for
    // an emptied and for a removed file.
    QByteArray log() const
    {
        QFile file(home.filePath("events.log"));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    static void waitForJobs()
    {
        EXPECT_TRUE(waitUntil([] { return WorkerThread::runningTasks() == 0; }, 60000));
    }

    void hourly()
    {
        analytics->hourlySending();
        waitForJobs();
    }

    // Posts whatever share the configuration samples, as the first test shows with 0 percent; the
    // test that posts through hourly() sets 100.
    void forced()
    {
        analytics->forcedSending();
        waitForJobs();
    }

    // The number of records in a body's first run.
    static int firstRunSize(const QJsonObject& body) { return body.value("records").toArray().at(0)["events"].toArray().size(); }

    // An entry noted as stalling is left out, so a post held up by the publisher counts once, when
    // it is recorded without that note.
    QList<QJsonObject> posts() const
    {
        QList<QJsonObject> bodies;
        for (const QJsonValue& request : publisher.requests())
            if (request["method"] == "POST" && request["path"] == UPLOAD && request["note"] != "stalling")
                bodies << QJsonDocument::fromJson(request["body"].toString().toUtf8()).object();
        return bodies;
    }

    // Members are destroyed from the last to the first: the sender goes before the settings and
    // the progress it was given pointers to, and the home folder with the log goes last.
    QTemporaryDir home;
    ScopedEnvironment environment;
    LocalPublisher publisher;
    InMemorySecretStore secrets;
    std::unique_ptr<SettingsManager> settings;
    ProgressManager progress { nullptr, 1000 };
    std::unique_ptr<HalvornAnalytics> analytics;
};

} // namespace

TEST_F(Sending, AForcedSendPostsTheAllowedRecordsInRunsOf200)
{
    // Sampled out: a forced send posts all the same.
    putConfig("0");
    QByteArray text;
    for (int i = 0; i < 401; ++i) {
        text += record("tool", i % 2 ? "start" : "stop", i);
        // At 0, 100, 200, 300 and 400 the log also gets lines that must not be posted: an event id
        // outside the rules, two records of a group the whitelist lacks, a line that is no JSON
        // and an empty one. The id registered passes in a known group, but does not help an
        // unknown one.
        if (i % 100 == 0)
            text += record("tool", "crash", i) + record("other", "start", i) + record("other", "registered", i) + "not json\n\n";
    }
    writeLog(text);
    start();
    forced();

    const QList<QJsonObject> bodies = posts();
    ASSERT_EQ(bodies.size(), 1);
    const QJsonObject& body = bodies.first();
    EXPECT_EQ(body["device"], "device");
    EXPECT_EQ(body["product"], "AR");
    EXPECT_EQ(body["recorder"], "AR");
    const QJsonArray runs = body["records"].toArray();
    ASSERT_EQ(runs.size(), 3);
    QList<int> sizes;
    // Counts on across the runs, so the numbers 0 to 400 have to arrive in the order of the log,
    // without a gap.
    int expected = 0;
    for (const QJsonValue& run : runs) {
        sizes << run["events"].toArray().size();
        for (const QJsonValue& event : run["events"].toArray()) {
            EXPECT_EQ(event["group"]["id"], "tool");
            EXPECT_EQ(event["event"]["data"]["n"].toInt(), expected++);
        }
    }
    EXPECT_EQ(sizes, QList<int>({ 200, 200, 1 }));
    // The refused lines are gone as well: once something was posted, the job drops what it read,
    // not just the records it sent.
    EXPECT_EQ(log(), "");
    // The log written open to others before the start is the owner's only since.
    EXPECT_EQ(QFileInfo(home.filePath("events.log")).permissions() & 0x0077, 0);
}

// The steps must share one sender, because the third relies on the whitelist that the second one
// loaded.
TEST_F(Sending, FaultsOfThePublisherLoseNoRecordUnlessTheyWereSent)
{
    MessageRecorder messages;
    // The whitelist defines no enum called state, so enabled passes by values the program knows
    // itself.
    const QByteArray allowed = record("tool", "start", 1) + record("state", "enabled", 2);

    // The configuration is missing: nothing is posted, the log stays.
    publisher.setFaults(QJsonObject { { PublisherServices::STATISTICS_CONFIG_PATH, QJsonObject { { "status", 404 } } } });
    writeLog(allowed);
    start();
    hourly();
    publisher.setFaults(QJsonObject());
    EXPECT_EQ(messages.messages(QtCriticalMsg).filter("Failed to download telvex-assistant.xml: ").size(), 1);
    EXPECT_TRUE(posts().isEmpty());
    EXPECT_EQ(log(), allowed);

    // No record passes the whitelist: no post, the log stays.
    putConfig("100");
    const QByteArray refused = record("state", "on", 3) + record("other", "registered", 4);
    writeLog(refused);
    hourly();
    EXPECT_TRUE(posts().isEmpty());
    EXPECT_EQ(log(), refused);

    // A whitelist that is not JSON keeps the one loaded before.
    putWhitelist("not json");
    writeLog(allowed);
    hourly();
    EXPECT_EQ(messages.messages(QtCriticalMsg).filter("Failed to parse TELVEX whitelist:Unable to parse JSON: whitelist").size(), 1);
    ASSERT_EQ(posts().size(), 1);
    EXPECT_EQ(firstRunSize(posts().last()), 2);
    EXPECT_EQ(log(), "");

    // A failed post still empties the log.
    publisher.setFaults(QJsonObject { { UPLOAD, QJsonObject { { "status", 500 } } } });
    writeLog(allowed);
    hourly();
    // Sent means that the post was tried: after status 500 the records are gone from the log and
    // cannot be repeated.
    EXPECT_EQ(log(), "");
}

TEST_F(Sending, AddressesOutsideHttpsOrThisMachineAreNeverAsked)
{
    MessageRecorder messages;
    const QByteArray allowed = record("tool", "start", 1);
    putConfig("100", "http://statistics.halvorn.example/upload");
    writeLog(allowed);
    start();
    forced();
    EXPECT_EQ(
        messages.messages(QtWarningMsg)
            .filter("Ignoring the statistics upload address http://statistics.halvorn.example : not https, and not http on this machine")
            .size(),
        1);
    // No address, no post: the records wait.
    EXPECT_TRUE(posts().isEmpty());
    EXPECT_EQ(log(), allowed);

    struct Case {
        QString url;
        bool accepted;
    };
    for (const Case& c : { Case { "https://statistics.halvorn.example/upload", true }, Case { "http://127.0.0.1:1/u", true },
             Case { "http://localhost/u", true }, Case { "http://[::1]:8/u", true }, Case { "http://127.0.0.1.example/u", false },
             Case { "ftp://127.0.0.1/u", false }, Case { "http:///u", false }, Case { "", false } })
        EXPECT_EQ(HalvornAnalytics::isAcceptedAddress(c.url), c.accepted) << c.url.toStdString();
}

TEST_F(Sending, RecordsWrittenWhileAJobIsHeldStayForTheNextJob)
{
    putConfig("100");
    const QByteArray sent = record("tool", "start", 1);
    writeLog(sent);
    start();
    analytics->writeEventLog();
    // The timed write, shortened through its seam.
    analytics->setWriteInterval(50);
    // The post is held for 1.5 seconds, long against the write interval of 50 ms, so the timer
    // fires while the job still waits.
    publisher.setFaults(QJsonObject { { UPLOAD, QJsonObject { { "stall_ms", 1500 } } } });
    // Not forced(), which would wait for the job to end.
    analytics->forcedSending();
    ASSERT_TRUE(waitUntil([&] {
        for (const QJsonValue& request : publisher.requests())
            if (request["path"] == UPLOAD && request["note"] == "stalling")
                return true;
        return false;
    }));
    // The job has read the log and waits for its post: a record made now
    // reaches the file by the timer alone.
    const int before = log().size();
    analytics->addEvent("tool", "stop", {}, "1", "-1");
    ASSERT_TRUE(waitUntil([&] { return log().size() > before; }));
    // Taken before the job ends, because the job then drops the bytes it had read and the offset
    // no longer fits.
    const QByteArray written = log().mid(before);
    waitForJobs();
    ASSERT_EQ(posts().size(), 1);
    EXPECT_EQ(firstRunSize(posts().first()), 1);
    // The job took away what it had read and no more; emptying the file would have lost the new
    // lines.
    EXPECT_EQ(log(), written);
    EXPECT_EQ(written.count('\n'), 2);
    EXPECT_TRUE(written.contains(R"("id":"stop")"));
}

TEST_F(Sending, DroppingTheSentRecordsCutShortKeepsTheLogWhole)
{
    // The job reads up to the last record, which is still being written; the
    // rewrite that drops the sent ones is cut short midway, as by a crash.
    MessageRecorder messages;
    putConfig("100");
    const QByteArray text
        = record("tool", "start", 1) + record("tool", "stop", 2) + R"({"group": {"id": "tool"}, "pad": ")" + QByteArray(64 * 1024, 'x');
    writeLog(text);
    start();
    {
        // What the rewrite has to keep is the unfinished record of over 64 KiB, so a limit of 16
        // KiB stops it partway. The limit ends with the block, after forced() has waited for the
        // job.
        FileSizeLimit limit(16 * 1024);
        forced();
    }
    ASSERT_EQ(posts().size(), 1);
    EXPECT_EQ(firstRunSize(posts().first()), 2);
    // Nothing lost: the sent records are sent again by the next job.
    EXPECT_TRUE(log() == text) << "the log holds " << log().size() << " bytes, not the " << text.size() << " before";
    EXPECT_EQ(messages.messages(QtCriticalMsg).filter("Keeping the sent statistics records: unable to rewrite").size(), 1);
}

TEST(Whitelist, RulesAllowTheEventIdsTheyName)
{
    const QJsonObject enums { { "ide", QJsonArray { "idea", "idea-{regexp#version}" } } };
    struct Case {
        QJsonArray rules;
        QString eventId;
        bool allowed;
    };
    // Order counts: launch is refused behind an enum rule that does not match, yet allowed in
    // front of it. Text outside the braces works as a pattern, so the dot in v. takes the x of
    // vx3. The id registered passes though the enum does not list it, and the rule 7, which is no
    // string, lets the empty id through. Forty digits and an x would hold up a matcher that tried
    // each way to split the digits.
    const QList<Case> cases {
        { { "launch" }, "launch", true },
        { { "launch" }, "Launch", false },
        { { "{enum#state}", "launch" }, "launch", false },
        { { "launch", "{enum#state}" }, "launch", true },
        { { "{enum#state}" }, "disabled", true },
        { { "{enum#ide}" }, "idea", true },
        { { "{enum#ide}" }, "idea-2019.3.1", true },
        { { "{enum#ide}" }, "idea-", false },
        { { "enum#ide" }, "idea-12", true },
        { { "enum#ide" }, "editor", false },
        { { "{enum:start|stop}" }, "stop", true },
        { { "{enum:start|stop}" }, "start|stop", false },
        { { "{enum:start|}" }, "", true },
        { { "v{regexp#version}" }, "v1.2", true },
        { { "v{regexp#version}" }, "v1..2", false },
        { { "v.{regexp#version}" }, "vx3", true },
        { { "{enum:a|b}" }, "registered", true },
        { {}, "anything", true },
        { { 7 }, "", true },
        { { "a" }, QString(40, QLatin1Char('1')) + "x", false },
        { { "{regexp#version}" }, QString(40, QLatin1Char('1')) + "x", false },
    };
    for (const Case& c : cases) {
        QJsonObject rules { { "enums", enums } };
        if (!c.rules.isEmpty())
            rules.insert("event_id", c.rules);
        EXPECT_EQ(HalvornAnalytics::isEventIdAllowed(Whitelist { rules }, c.eventId), c.allowed)
            << QJsonDocument(c.rules).toJson(QJsonDocument::Compact).toStdString() << " " << c.eventId.toStdString();
    }
}

TEST(Whitelist, BuildRangesIncludeBothEnds)
{
    struct Case {
        QByteArray builds;
        bool holds;
    };
    // Each list is checked against build 2.1.5, so 2.1 lies below it and 2.1.6 above. One matching
    // range is enough, a range without from has no lower end, and an empty list holds for no
    // build.
    const QList<Case> cases {
        { R"([{"from": "2.1"}])", true },
        { R"([{"from": "2.1.5"}])", true },
        { R"([{"from": "2.1.6"}])", false },
        { R"([{"from": "1.0", "to": "2.1.5"}])", true },
        { R"([{"from": "1.0", "to": "2.1.4"}])", false },
        { R"([{"from": "3.0", "to": "4.0"}, {"from": "2.0", "to": "2.2"}])", true },
        { R"([])", false },
        { R"([{"to": "3.0"}])", true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(HalvornAnalytics::checkBuildRange(QJsonDocument::fromJson(c.builds).array(), "2.1.5"), c.holds) << c.builds.toStdString();

    // Group a comes twice and the later one wins, hence rule y. Groups b, with an empty list of
    // builds, and c, with none, are dropped, and the 5 is passed over without failing the rest.
    const Result<QMap<QString, Whitelist>> parsed = HalvornAnalytics::processWhitelist(
        R"({"groups": [{"id": "a", "builds": [{"from": "1"}], "rules": {"event_id": ["x"]}}, {"id": "b", "builds": []},
                       {"id": "a", "builds": [{"from": "1"}], "rules": {"event_id": ["y"]}}, 5, {"id": "c"}]})",
        "2.1.5");
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.value.keys(), QStringList({ "a" }));
    EXPECT_EQ(parsed.value["a"].rules["event_id"].toArray(), QJsonArray({ "y" }));
    EXPECT_EQ(HalvornAnalytics::processWhitelist("[1]").error,
        "Failed to parse TELVEX whitelist:JSON does not have an object at the root: whitelist");
}

TEST_F(Sending, SamplingFollowsTheHashOfTheDeviceId)
{
    for (const QString& deviceId : { QStringLiteral("device"), QStringLiteral("0a1b2c3d-linux-4"), QString(), QStringLiteral("ä-ölm"),
             QString(200, QLatin1Char('z')) }) {
        // 31 * h + c over UTF-16 units, modulo 2^32, computed in 64 bits.
        qint64 h = 0;
        // For the id ab this gives 31 * 97 + 98 = 3105 and so remainder 5: 5 percent leaves the
        // device out, 6 percent takes it in.
        for (const QChar c : deviceId)
            h = (31 * h + c.unicode()) % 4294967296LL;
        // From 2^31 on the value stands for a negative 32-bit number: 4294967295 becomes -1 and
        // gives remainder 1, not 95.
        const qint64 signedHash = h >= 2147483648LL ? h - 4294967296LL : h;
        const int remainder = static_cast<int>((signedHash < 0 ? -signedHash : signedHash) % 100);
        start(deviceId);
        EXPECT_FALSE(analytics->isEnabled(0));
        EXPECT_FALSE(analytics->isEnabled(remainder)) << deviceId.toStdString() << " " << remainder;
        EXPECT_TRUE(analytics->isEnabled(remainder + 1)) << deviceId.toStdString();
        EXPECT_TRUE(analytics->isEnabled(100));
    }
}
