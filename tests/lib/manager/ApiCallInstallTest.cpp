/*
 * Runs the helper program as a separate process with the JSON requests of the page and checks the
 * lines it prints and the files it leaves. A local publisher serves feeds and packages, and each
 * test has its own home and install folder. What one run leaves on disk is the starting point of
 * the next, so a tool can be installed in one run and updated, rolled back or started in another.
 * Tests of the chain tool publish a feed first; most then fetch the tool's page object and send it
 * back in a request.
 */
#include "foundation/PublisherServices.h"
#include "support/HungProcess.h"
#include "support/JsonLines.h"
#include "support/LocalPublisher.h"
#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

// Compact JSON has no line breaks, so a request fits into one command line argument.
QString compact(const QJsonObject& object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

// The page's install request for a build of a demo tool whose stable offer
// is of major version 4.
QString installRequest(const QString& build, const QString& type = QStringLiteral("demo-ide"))
{
    // The order value 4 is what the build asked for is measured against: a build of an older major
    // version gets a channel pinned to that version.
    const QJsonObject tool { { "isInstalled", false }, { "application_type", type },
        { "stable", QJsonObject { { "feed_item", QJsonObject { { "major_version", QJsonObject { { "order_value", 4 } } } } } } } };
    // The version is a filler. The notifications expected later name the published version, so the
    // entry is found without it.
    const QJsonObject item { { "feed_item",
        QJsonObject { { "id", type }, { "build", build }, { "version", "any" }, { "package", QJsonObject { { "type", "tar.gz" } } } } } };
    return compact({ { "method", "installApplication" }, { "tool", tool }, { "item", item } });
}

// The publisher and the temporary home belong to the fixture object, so each test starts with
// nothing installed.
class ApiCallInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        // publishChain signs with keys from the same folder, so a feed replaced in the middle of a
        // test is signed with the keys the publisher was started with. If the start fails,
        // GoogleTest does not run the test body.
        ASSERT_TRUE(publisher.start(QStringLiteral(AMBREL_BINARY_DIR "/feed-keys"))) << publisher.errorText().toStdString();
        QDir().mkpath(home.filePath("home"));
        QFile settings(home.filePath("home/.settings.json"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        // install_location sends the tools to root(), beside the home folder. The file is closed
        // when this function returns, so its content is on disk before the first run reads it.
        settings.write(QJsonDocument(QJsonObject { { "install_location", root() } }).toJson());
    }

    QString root() const { return home.filePath("root"); }

    // The printed lines of one run; with a log folder, the program's log and
    // the output captures of what it starts go there. `path` replaces PATH.
    QList<QJsonObject> run(const QStringList& requests, const QString& logFolder = QString(), const QString& path = QString())
    {
        // The system environment is the base, so that the helper still finds what it needs to run.
        // The entries below then turn it away from the user's own home and data folders.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!path.isEmpty())
            environment.insert("PATH", path);
        environment.insert("HOME", home.filePath("home"));
        environment.insert("XDG_DATA_HOME", home.filePath("home/.local/share"));
        // No test creates this folder, so the data folders of the machine play no part.
        environment.insert("XDG_DATA_DIRS", home.filePath("nowhere"));
        // Both server addresses lead to the local publisher, so the tests control which feeds and
        // packages are served.
        environment.insert(PublisherServices::DOWNLOAD_SERVER_VARIABLE, publisher.url(QString()).toString());
        environment.insert(PublisherServices::INTERNAL_FEED_SERVER_VARIABLE, publisher.url(QString()).toString());
        if (progressPeriodMs > 0)
            environment.insert("AMBREL_API_CALL_PROGRESS_MS", QString::number(progressPeriodMs));
        QProcess program;
        program.setProcessEnvironment(environment);
        // Errors go straight to the test's own output. Mixed into standard output, they would land
        // among the JSON lines parsed below.
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList logging = logFolder.isEmpty() ? QStringList() : QStringList { "--log-dir", logFolder };
        // The logging option comes first, then the settings file, then the requests. All requests
        // of one call are given to the same process.
        program.start(AMBREL_API_CALL, logging + QStringList { home.filePath("home/.settings.json") } + requests);
        const bool finished = program.waitForFinished(120000);
        // The description is built only if the wait has failed, while the hung process is still
        // there to be examined.
        EXPECT_TRUE(finished) << describeHungProcess(program, logFolder.isEmpty() ? QString() : logFolder + "/log.txt").toStdString();
        EXPECT_EQ(program.exitCode(), 0);
        return jsonLines(program.readAllStandardOutput());
    }

    // Tests compare this list as a whole, so an unexpected message fails them just as a missing
    // one does. An empty list means that the run had nothing to tell the user.
    static QStringList notifications(const QList<QJsonObject>& lines)
    {
        QStringList texts;
        for (const QJsonObject& line : lines) {
            if (line.contains("notification"))
                texts << line.value("notification").toString() + ": " + line.value("text").toString();
        }
        return texts;
    }

    // Reads the channels of demo-ide only. Tests of the chain tool put their own path together.
    QJsonObject channelSettings(const QString& channel) const
    {
        return QJsonDocument::fromJson(readFile(root() + "/apps/demo-ide/" + channel + "/.channel.settings.json")).object();
    }

    // Publishes builds 1.1 to 1.<count> of the demo tool "demo-chain-tool",
    // each entry changed by edit.
    void publishChain(int count, const std::function<void(QJsonObject&)>& edit = {})
    {
        // The packages are built on the first call, and the full feed is kept in chain. Later
        // calls publish another part of it, so publishChain(1) followed by publishChain(2) makes
        // build 1.2 appear as an update.
        if (chain.isEmpty()) {
            const Result<void> made
                = LocalPublisher::demoChain(publisher.rootPath(), publisher.url("").toString(), "demo-chain-tool", { "1.1", "1.2" });
            ASSERT_TRUE(made.ok) << made.error.toStdString();
            chain = QJsonDocument::fromJson(readFile(publisher.rootPath() + "/demo-chain.json")).object();
        }
        // Cutting and editing come before the signing, since a signature does not cover later
        // changes.
        const QJsonObject feed = LocalPublisher::withFirstEntries(chain, count, edit);
        const Result<QByteArray> signedFeed = LocalPublisher::signFeed(AMBREL_BINARY_DIR "/feed-keys", QJsonDocument(feed).toJson());
        ASSERT_TRUE(signedFeed.ok);
        // The path is fixed, so each call replaces the feed of the call before it.
        ASSERT_TRUE(publisher.putFile("/ambrel/feeds/v1/public-feed.feed.xz.signed", signedFeed.value));
    }

    // The page object of the chain tool's channel, as the page has it.
    QJsonObject localTool(const QString& channel)
    {
        // This starts the helper again, so the object shows what is on disk now. If the tool is
        // not listed, the result is an empty object, which the uninstall test uses as its proof.
        for (const QJsonObject& line : run({ compact({ { "method", "getApplicationStatuses" } }) })) {
            if (line.value("method") != "getApplicationStatuses")
                continue;
            // The answer is JSON text inside a JSON line, so it has to be parsed a second time.
            const QJsonObject model = QJsonDocument::fromJson(line.value("answer").toString().toUtf8()).object();
            for (const QJsonValue& entry : model.value("local").toArray()) {
                // The key joins tool and channel, for example local-demo-chain-tool-ch-0.
                if (entry.toObject().value("key").toString() == "local-demo-chain-tool-" + channel)
                    return entry.toObject();
            }
        }
        return {};
    }

    // A request naming the tool, passed in a file: on the command line the
    // build folders it names would count as a run of those builds.
    QString request(const QString& method, const QJsonObject& tool, const QJsonObject& more = {}) const
    {
        QJsonObject object = more;
        // method and tool are inserted after the keys of more, so they win if a name occurs twice.
        object.insert("method", method);
        object.insert("tool", tool);
        // There is one file for all requests, so a second call overwrites the first. Use the
        // result in a run before building the next one.
        const QString path = home.filePath("request.json");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(compact(object).toUtf8()) <= 0)
            return QString();
        return "@" + path;
    }

    // Returns the arguments of the events with this name in printed order. An event without
    // arguments still adds an empty object, so the size of the list is the number of events.
    static QList<QJsonObject> events(const QList<QJsonObject>& lines, const QString& name)
    {
        QList<QJsonObject> found;
        for (const QJsonObject& line : lines) {
            if (line.value("event") == name)
                found << line.value("args").toObject();
        }
        return found;
    }

    // A folder counts as a build only if it holds a .feed file, so other folders in the channel
    // are not listed. Sorting by name makes the result comparable with a fixed list, and a missing
    // channel folder gives an empty one.
    QStringList buildsOnDisk(const QString& channel) const
    {
        QStringList builds;
        const QDir folder(root() + "/apps/demo-chain-tool/" + channel);
        for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            if (QFileInfo::exists(folder.filePath(name + "/.feed")))
                builds << name;
        }
        return builds;
    }

    LocalPublisher publisher;
    QTemporaryDir home;
    // Empty until publishChain has built the packages, which is how that method recognises its
    // first call.
    QJsonObject chain;
    // The period of the progress totals the runs print; 0: the helper's own.
    int progressPeriodMs = 0;
};

TEST_F(ApiCallInstall, InstallsFromThePageRequestAndWaitsForTheInstallToEnd)
{
    // The helper has exited when run returns, so the files can be checked without waiting.
    const QList<QJsonObject> first = run({ installRequest("261.2300.15") });
    EXPECT_EQ(notifications(first), QStringList { "info: Demo IDE 2026.1.1 installed" });
    const QString channel0 = root() + "/apps/demo-ide/ch-0";
    EXPECT_TRUE(QFileInfo::exists(channel0 + "/261.2300.15/.feed"));
    EXPECT_TRUE(channelSettings("ch-0").contains("filter"));
    // Comparing with a JSON false also catches a missing key, which would be undefined. A plain
    // toBool() would return false for both.
    EXPECT_EQ(channelSettings("ch-0").value("install_automatically"), QJsonValue(false));
    // This build is not of an older major version than the stable offer, so its channel is left
    // free to move to new versions.
    EXPECT_FALSE(channelSettings("ch-0").value("filter").toObject().contains("version_filter"));
    EXPECT_TRUE(readFile(channel0 + "/.history.json").contains("\"install\""));

    // A build of an older major version: a second channel, pinned.
    const QList<QJsonObject> second = run({ installRequest("253.4100.12") });
    EXPECT_EQ(notifications(second), QStringList { "info: Demo IDE 2025.3 installed" });
    EXPECT_TRUE(QFileInfo::exists(root() + "/apps/demo-ide/ch-1/253.4100.12/.feed"));
    // The stable offer has order value 4 and this build belongs to 3, so the new channel is held
    // at 3.
    EXPECT_EQ(channelSettings("ch-1").value("filter").toObject().value("version_filter").toObject().value("order_value").toInt(), 3);
}

TEST_F(ApiCallInstall, UpdatesRollsBackAndUninstallsFromThePageRequests)
{
    // Only 1.1 is on offer during the install. Publishing 1.2 afterwards is what gives the update
    // something to find.
    publishChain(1);
    run({ installRequest("1.1", "demo-chain-tool") });
    ASSERT_EQ(buildsOnDisk("ch-0"), QStringList { "1.1" });

    publishChain(2);
    const QList<QJsonObject> updated = run({ request("updateApplication", localTool("ch-0")) });
    EXPECT_EQ(notifications(updated), QStringList { "info: demo-chain-tool 1.2 installed" });
    // The update keeps 1.1 next to 1.2. The instant rollback checked below depends on the old
    // build still being there.
    EXPECT_EQ(buildsOnDisk("ch-0"), (QStringList { "1.1", "1.2" }));

    // The object is fetched again after the update, because the rollback request has to carry the
    // state in which 1.2 is active and 1.1 is the way back.
    const QJsonObject updatedTool = localTool("ch-0");
    EXPECT_EQ(updatedTool.value("instant_rollback").toObject().value("feed_item").toObject().value("build").toString(), "1.1");
    const QList<QJsonObject> rolledBack = run({ request("rollbackApplication", updatedTool) });
    EXPECT_EQ(notifications(rolledBack), QStringList());
    EXPECT_EQ(buildsOnDisk("ch-0"), QStringList { "1.1" });
    const QJsonObject settings = QJsonDocument::fromJson(readFile(root() + "/apps/demo-chain-tool/ch-0/.channel.settings.json")).object();
    // The rollback removes 1.2 from the disk and also lists it as skipped, while the feed still
    // offers it.
    EXPECT_EQ(settings.value("filter").toObject().value("skipped_filter").toArray(), QJsonArray { "1.2" });

    const QList<QJsonObject> uninstalled = run({ request("uninstallApplication", localTool("ch-0")) });
    EXPECT_EQ(notifications(uninstalled), QStringList());
    // Uninstalling takes the whole channel folder with it, settings and history included, and the
    // page no longer lists the tool.
    EXPECT_FALSE(QFileInfo::exists(root() + "/apps/demo-chain-tool/ch-0"));
    EXPECT_TRUE(localTool("ch-0").isEmpty());
}

TEST_F(ApiCallInstall, ARequiredAgreementIsAskedForThenTheAcceptanceInstalls)
{
    const QString html = "<p>Demo terms</p>";
    publishChain(1, [&](QJsonObject& entry) {
        entry.insert("license_agreement", QJsonObject { { "is_required", true }, { "full_html", html } });
    });
    // Kept as an object, so that the acceptance further down can be made from the very same
    // request.
    const QJsonObject request = QJsonDocument::fromJson(installRequest("1.1", "demo-chain-tool").toUtf8()).object();
    const QList<QJsonObject> asked = run({ compact(request) });
    ASSERT_EQ(events(asked, "askToAcceptLicenseAgreement").size(), 1);
    // The event returns tool and item exactly as they were sent, so the page can repeat the
    // request once the user has agreed.
    EXPECT_EQ(events(asked, "askToAcceptLicenseAgreement").first(),
        (QJsonObject { { "tool", request.value("tool") }, { "item", request.value("item") } }));
    EXPECT_EQ(notifications(asked), QStringList());
    // Before the acceptance not even the tool's folder is created.
    EXPECT_FALSE(QFileInfo::exists(root() + "/apps/demo-chain-tool"));

    QJsonObject accepted = request;
    accepted.insert("method", "acceptLAAndInstallApplication");
    // The text shown to the user goes along with the acceptance, and the settings later hold its
    // hash.
    accepted.insert("licenseHtml", html);
    const QList<QJsonObject> installed = run({ compact(accepted) });
    EXPECT_EQ(notifications(installed), QStringList { "info: demo-chain-tool 1.1 installed" });
    EXPECT_TRUE(events(installed, "askToAcceptLicenseAgreement").isEmpty());
    EXPECT_EQ(buildsOnDisk("ch-0"), QStringList { "1.1" });
    // The acceptance is stored as the SHA-1 of the text in hex, so an agreement with other wording
    // would have a different value.
    const QByteArray sha1 = QCryptographicHash::hash(html.toUtf8(), QCryptographicHash::Sha1).toHex();
    EXPECT_TRUE(readFile(home.filePath("home/.settings.json")).contains(sha1));
}

TEST_F(ApiCallInstall, StopActionCancelsAStalledInstallQuietly)
{
    publishChain(1);
    // The server sends the headers and then holds back the body for a minute, so the install is in
    // the middle of its download when the stop arrives.
    ASSERT_TRUE(publisher.setFaults({ { "/packages/demo-chain-tool-1.1.tar.gz", QJsonObject { { "stall_after_headers_ms", 60000 } } } }));
    QElapsedTimer timer;
    timer.start();
    // The three requests belong to one run. The middle one makes the helper wait for the install
    // action of ch-0; otherwise stopAction could arrive before there was anything to stop.
    const QList<QJsonObject> lines = run({ installRequest("1.1", "demo-chain-tool"),
        compact({ { "await_action", "install-demo-chain-tool$$ch-0" } }), compact({ { "method", "stopAction" } }) });
    // Well before the stalled download would have ended by itself.
    EXPECT_LT(timer.elapsed(), 55000);
    EXPECT_EQ(notifications(lines), QStringList());
    EXPECT_EQ(buildsOnDisk("ch-0"), QStringList());
    // A cancelled first install must not leave channel settings behind, as no build belongs to
    // them.
    EXPECT_FALSE(QFileInfo::exists(root() + "/apps/demo-chain-tool/ch-0/.channel.settings.json"));
}

// A package download that meets a passing server error, or a resume that
// cannot continue the file, still ends installed: the server error is asked
// again after a pause that the progress shows, and a file that cannot be
// continued is fetched whole once more, its reason in the log.
TEST_F(ApiCallInstall, PassingServerErrorsAndUnusableResumesEndInstalled)
{
    publishChain(1);
    const QString package = QStringLiteral("/packages/demo-chain-tool-1.1.tar.gz");
    // The size comes from the feed entry. With more than 2 bytes, half of it is at least 1 and
    // less than the whole, so the cut falls inside the file.
    const auto size = qint64(chain.value("entries").toArray().at(0)["package"]["size"].toDouble());
    ASSERT_GT(size, 2);
    // The first transfer breaks halfway (with `first` besides), the resume
    // gets `resume` once, and everything after that is served as it is. Only
    // a ranged request is the resume: the network layer may repeat the cut
    // request whole on its own and drop it again.
    const auto brokenThenResumed = [size](QJsonObject first, QJsonObject resume) {
        // The faults are chained through then: the first transfer is cut, its then describes the
        // answer to the resume, and the empty object after that means normal service. Setting
        // times to 1 on both levels makes each fault happen once.
        resume.insert("range_only", true);
        resume.insert("times", 1);
        resume.insert("then", QJsonObject());
        first.insert("drop_after", size / 2);
        first.insert("times", 1);
        first.insert("then", resume);
        return first;
    };
    // A Retry-After of ten progress periods, so that the pause is seen.
    progressPeriodMs = 100;
    // Each row fills either shownReason, looked for in the progress events, or logged, looked for
    // in the helper's log. The empty one skips its check, so rows with a pause and rows with a new
    // full download share one loop.
    const struct {
        const char* name;
        QJsonObject faults;
        QString shownReason;
        QString logged;
    } cases[] = {
        { "503 twice", { { "status", 503 }, { "retry_after", "1" }, { "times", 2 } },
            QStringLiteral("the server answered 503 Service Unavailable"), QString() },
        { "500 once", { { "status", 500 }, { "retry_after", "1" }, { "times", 1 } },
            QStringLiteral("the server answered 500 Internal Server Error"), QString() },
        { "a resume answered 502", brokenThenResumed({}, { { "status", 502 }, { "retry_after", "1" } }),
            QStringLiteral("the server answered 502 Bad Gateway"), QString() },
        { "range ignored", brokenThenResumed({}, { { "ignore_range", true } }), QString(),
            QStringLiteral("Expected status 206 but was 200") },
        { "changed ETag", brokenThenResumed({ { "etag", "\"an older build\"" } }, {}), QString(),
            QStringLiteral("ETag changed. Download cannot be resumed") },
        { "changed total length", brokenThenResumed({}, { { "range_total", size + 1 } }), QString(),
            QStringLiteral("Total length changed. Download cannot be resumed") },
        { "shifted range", brokenThenResumed({}, { { "wrong_content_range", true } }), QString(),
            QStringLiteral("Invalid Content-Range returned") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the old root each case installs into ch-0 again. Qt reports success for a folder
        // that does not exist, so the first case passes here as well.
        ASSERT_TRUE(QDir(root()).removeRecursively());
        // The faults apply to the package path alone, so the feed is still served normally.
        ASSERT_TRUE(publisher.setFaults({ { package, c.faults } }));
        const QString logFolder = home.filePath(QStringLiteral("logs"));
        // An old log must not stay, or a message from an earlier case could satisfy this one.
        QDir(logFolder).removeRecursively();
        // The publisher's list keeps growing over all cases, so its size before the run marks
        // where the requests of this case begin.
        const QJsonArray before = publisher.requests();
        const QList<QJsonObject> lines = run({ installRequest("1.1", "demo-chain-tool") }, logFolder);
        const QByteArray log = readFile(logFolder + "/log.txt");
        // Which fault each request of the package met, for a failure's report.
        QStringList served;
        const QJsonArray requests = publisher.requests();
        for (int i = before.size(); i < requests.size(); ++i) {
            const QJsonValue request = requests.at(i);
            if (request["path"] == package)
                served << QString::fromUtf8(QJsonDocument(request.toObject()).toJson(QJsonDocument::Compact));
        }
        SCOPED_TRACE(served.join('\n').toStdString());
        EXPECT_EQ(notifications(lines), QStringList { "info: demo-chain-tool 1.1 installed" }) << log.toStdString();
        EXPECT_EQ(buildsOnDisk("ch-0"), QStringList { "1.1" });
        // The progress events repeat a reason for as long as the pause lasts. Each one is kept
        // once, which keeps a failure report short.
        QStringList shown;
        for (const QJsonObject& total : events(lines, "totalProgress")) {
            for (const QJsonValue item : total.value("subprogress").toArray()) {
                // Looking up a missing key gives an undefined value, so an item without a retry
                // ends up with an empty reason and is passed over.
                const QString reason = item["retry"]["reason"].toString();
                if (!reason.isEmpty() && !shown.contains(reason))
                    shown << reason;
            }
        }
        if (!c.shownReason.isEmpty()) {
            EXPECT_TRUE(shown.contains(c.shownReason)) << shown.join('\n').toStdString() << "\n" << log.toStdString();
        }
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(log.contains(c.logged.toUtf8())) << log.toStdString();
        }
    }
}

TEST_F(ApiCallInstall, AFailedPostInstallStepLeavesTheToolInstalledAndItsStartIsCaptured)
{
    // /bin/false does nothing but exit with an error, so this step fails each time. The argument
    // list starts with the program itself, as argv does.
    const QJsonObject failing { { "id", "fails" },
        { "commands", QJsonArray { QJsonObject { { "executable", "/bin/false" }, { "arguments", QJsonArray { "/bin/false" } } } } } };
    publishChain(1, [&](QJsonObject& entry) { entry.insert("post_install", QJsonObject { { "steps", QJsonArray { failing } } }); });
    const QList<QJsonObject> installed = run({ installRequest("1.1", "demo-chain-tool") });
    // The failed step must neither show an error to the user nor undo the install.
    EXPECT_EQ(notifications(installed), QStringList { "info: demo-chain-tool 1.1 installed" });
    EXPECT_EQ(buildsOnDisk("ch-0"), QStringList { "1.1" });
    const QJsonObject settings = QJsonDocument::fromJson(readFile(root() + "/apps/demo-chain-tool/ch-0/.channel.settings.json")).object();
    // The channel has its settings as well, so the tool is fully set up and can be started from
    // its page object below.
    EXPECT_EQ(settings.value("filter").toObject().value("application_type").toString(), "demo-chain-tool");
    const QJsonObject tool = localTool("ch-0");
    ASSERT_FALSE(tool.isEmpty());

    // Started from the page, the tool's output lands in the log folder.
    const QString logs = home.filePath("logs");
    const QList<QJsonObject> started = run({ request("activateApplication", tool, { { "item", tool.value("default_open_item") } }) }, logs);
    EXPECT_EQ(notifications(started), QStringList());
    QString captured;
    // The started tool may write its output after the helper has ended, so the folder is polled
    // for up to 30 seconds. captured grows with each poll, which does no harm, because the text
    // has to occur just once.
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const QString& name : QDir(logs).entryList({ "*-stdout.txt" }, QDir::Files))
                captured += QString::fromUtf8(readFile(logs + "/" + name));
            return captured.contains("demo-chain-tool 1.1 (build 1.1)");
        },
        30000))
        << captured.toStdString();
}

TEST_F(ApiCallInstall, ThePageChangesSettingsNameAndOrderOfAnInstalledTool)
{
    ASSERT_EQ(notifications(run({ installRequest("261.2300.15") })), QStringList { "info: Demo IDE 2026.1.1 installed" });
    const QString build = root() + "/apps/demo-ide/ch-0/261.2300.15";
    // A short form of the page object: id, channel and install path are all that the requests
    // below are given to find the tool.
    const QJsonObject tool { { "feed_item",
        QJsonObject { { "id", "demo-ide" }, { "system-channel", "ch-0" }, { "system-install-path", build } } } };
    // Starting from the stored settings means that the save request changes one value and sends
    // the others back as they were.
    QJsonObject settings = channelSettings("ch-0");
    settings.insert("install_automatically", true);
    const QJsonObject subitem { { "feed_item", QJsonObject { { "system-app-path", build } } } };

    // A recording opener first on PATH stands in for the desktop's default application.
    const QString bin = home.filePath("bin");
    QDir().mkpath(bin);
    QFile opener(bin + "/xdg-open");
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    // The script adds its first argument to opened.txt, so the test sees exactly what was passed
    // to the opener.
    opener.write(("#!/bin/sh\necho \"$1\" >> '" + home.filePath("opened.txt") + "'\n").toUtf8());
    // Closing writes out the buffered script. Linux also refuses to execute a file that is still
    // open for writing.
    opener.close();
    // Without the execute permission the search through PATH would pass over this file and could
    // reach a real opener.
    opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The options file lies beside the build folder and takes its name, so it is
    // 261.2300.15.vmoptions in ch-0.
    QFile options(build + ".vmoptions");
    ASSERT_TRUE(options.open(QIODevice::WriteOnly));
    options.close();

    // All six requests go to one run, so the checks below see their combined effect on the same
    // files.
    const QList<QJsonObject> lines
        = run({ compact({ { "method", "saveChannelSettings" }, { "tool", tool }, { "settings", settings } }),
                  compact({ { "method", "renameApplication" }, { "tool", tool }, { "name", "My IDE" } }),
                  compact({ { "method", "reorderLocalTools" }, { "tools", QJsonArray { tool } } }),
                  compact({ { "method", "reorderSubitems" }, { "tool", tool }, { "subitems", QJsonArray { subitem } } }),
                  compact({ { "method", "applySettingsModel" }, { "tool", tool },
                      { "settings", QJsonObject { { "custom_names", QJsonObject() } } } }),
                  compact({ { "method", "openUserVmOptionsFile" }, { "tool", tool } }) },
            QString(), bin + ":" + qgetenv("PATH"));
    EXPECT_EQ(notifications(lines), QStringList());
    EXPECT_EQ(channelSettings("ch-0").value("install_automatically"), QJsonValue(true));
    // The settings sent first were read before the rename, and applySettingsModel brings an empty
    // custom_names. The name given between them must survive both.
    EXPECT_EQ(channelSettings("ch-0").value("custom_name"), "My IDE");
    EXPECT_EQ(channelSettings("ch-0").value("ordering"), (QJsonArray { QJsonObject { { "path", build } } }));
    const QJsonObject stored = QJsonDocument::fromJson(readFile(home.filePath("home/.settings.json"))).object();
    // The order of the tools is kept in the main settings file, by application and channel. The
    // order inside one tool is kept in that channel's own settings, by path.
    EXPECT_EQ(stored.value("ordering").toObject(),
        (QJsonObject { { "local", QJsonArray { QJsonObject { { "application_id", "demo-ide" }, { "channel_id", "ch-0" } } } } }));
    // The opener receives a file URL and not a plain path. trimmed() removes the line break that
    // echo adds.
    EXPECT_EQ(readFile(home.filePath("opened.txt")).trimmed(), QUrl::fromLocalFile(build + ".vmoptions").toEncoded());

    // The page shows the new name after the rebuild.
    bool renamed = false;
    for (const QJsonObject& line : run({ R"({"method": "getApplicationStatuses"})" })) {
        // Lines without an answer parse to an empty document and add nothing to the loop, so they
        // need no check of their own.
        const QJsonDocument model = QJsonDocument::fromJson(line.value("answer").toString().toUtf8());
        for (const QJsonValue& local : model.object().value("local").toArray())
            renamed = renamed || local.toObject().value("settings").toObject().value("custom_name") == "My IDE";
    }
    EXPECT_TRUE(renamed);
}

} // namespace
