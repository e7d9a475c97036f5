#include "ManagerWorld.h"

#include "foundation/ActionProgress.h"
#include "foundation/LogText.h"
#include "support/MessageRecorder.h"
#include "support/TestSupport.h"
#include "toolconfig/OpenItem.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

const QString BUILD = QStringLiteral("261.2300.15");

// Builds the value of a feed entry's "activation" key. Leaving out the second argument writes an
// empty "dominates" array, not a missing key.
QJsonObject activation(const QJsonArray& hosts, const QJsonArray& dominates = {})
{
    return { { "hosts", hosts }, { "dominates", dominates } };
}

// Three tools in a fixed order: demo-ide and demo-lite share a host and
// demo-data dominates both (demo-ide named twice).
class ToolUrl : public ::testing::Test {
protected:
    // The steps build on each other: the edited feed must be published before the tools are
    // installed from it, and a launcher can be replaced only once its build is on disk. The order
    // is set last, when all three tools are there to be sorted.
    void SetUp() override
    {
        const Result<void> started = world.start();
        ASSERT_TRUE(started.ok) << started.error.toStdString();
        QJsonObject feed = world.demoFeedWith("demo-ide", [](QJsonObject& e) { e.insert("activation", activation({ "ide", "shared" })); });
        // Host names and dominated types are in mixed case on purpose ("Lite", "DEMO-IDE"), so the
        // tests also show that case does not count. "other" names a tool that is not installed.
        feed = edited(feed, "demo-lite", activation({ "Lite", "shared" }));
        feed = edited(feed, "demo-data", activation({ "data" }, { "DEMO-IDE", "demo-lite", "demo-ide", "other" }));
        ASSERT_TRUE(world.publishFeed(feed).ok);
        for (const QString& type : TYPES) {
            ASSERT_TRUE(world.installTool(type, BUILD)) << type.toStdString();
            // A failed ASSERT in this helper leaves only the helper, but it still counts as a
            // fatal failure of SetUp, so the test body does not run.
            recordStarts(type);
        }
        QJsonArray order;
        for (const QString& type : TYPES)
            order.append(QJsonObject { { "feed_item", QJsonObject { { "id", type }, { "system-channel", "ch-0" } } } });
        // Puts demo-ide first among the local tools. The cases with an unknown project depend on
        // that, as the first local item is treated differently there.
        world.manager->reorderTools(order, "local");
        world.refreshModel();
    }

    // Returns the feed with the activation of the entries of one type replaced. Qt's JSON classes
    // hand out copies, so the changed entry has to go back into the array and the array back into
    // the feed; otherwise the edit would be lost.
    static QJsonObject edited(QJsonObject feed, const QString& type, const QJsonObject& value)
    {
        QJsonArray entries = feed.value("entries").toArray();
        for (int i = 0; i < entries.size(); ++i) {
            QJsonObject entry = entries[i].toObject();
            if (entry.value("id") == type) {
                entry.insert("activation", value);
                entries[i] = entry;
            }
        }
        feed.insert("entries", entries);
        return feed;
    }

    // The installed launcher writes "<type> <arguments>" to a file of the test.
    void recordStarts(const QString& type)
    {
        // Works only on an installed build, as opening a file does not create its folders.
        // Truncating an existing file keeps its permission bits, so an executable launcher stays
        // executable.
        QFile launcher(world.channelDir(type, "ch-0") + "/" + BUILD + "/bin/" + type + ".sh");
        ASSERT_TRUE(launcher.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The script appends, so the lines stand in the order of the starts. "$*" joins the
        // arguments with blanks: a start of demo-data with the argument /p gives "demo-data /p".
        launcher.write(("#!/bin/sh\necho \"" + type + " $*\" >> '" + world.dir.filePath("starts.txt") + "'\n").toUtf8());
    }

    // A missing file means that no launcher has run yet and counts as an empty list, so the tests
    // can poll this from the beginning.
    QStringList starts() const
    {
        QFile file(world.dir.filePath("starts.txt"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Gives the chosen type or, on failure, the error text, so that one column of a table can
    // expect either.
    QString choose(const QString& host, const QString& project = QString()) const
    {
        const Result<LocalFeedItem> chosen = world.manager->getActivateApplicationByURL("halvorn://" + host, host, project);
        return chosen.ok ? chosen.value.getApplicationType() : chosen.error;
    }

    // Makes a project that every installed tool can open, with defaultType as its default. The
    // folder name holds both name and type, so two projects called "twin" get folders of their
    // own. The default need not be installed: "demo-cpp" gives a key that matches none of the open
    // items.
    Project project(const QString& name, const QString& defaultType, int minutesAgo, const QString& remote = QString())
    {
        const QString path = world.dir.filePath("projects/" + name + "-" + defaultType);
        QDir().mkpath(path);
        Project made(name, path, path, QString(), QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo));
        for (const LocalFeedItem& item : world.local->getLocalInstalledFeed())
            made.appendOpenItem(OpenItem(item, QString()));
        made.setDefaultOpenItemKey({ { "application_id", defaultType }, { "channel_id", "ch-0" } });
        if (!remote.isEmpty())
            made.addVcsItem(VcsInfo(remote));
        return made;
    }

    // Here count is the total since the test began, not the number of new lines. A launcher may
    // write its line while the start's task still runs, so the tasks are waited for too; until
    // they end, the next activation of the same channel would be refused.
    bool waitForStarts(int count)
    {
        return waitUntil([&] { return starts().size() >= count; }, 30000) && world.waitUntilNoTaskRuns();
    }

    const QStringList TYPES { "demo-ide", "demo-lite", "demo-data" };
    ManagerWorld world;
};

TEST_F(ToolUrl, TheHostChoosesTheToolAndADominatingToolTakesPrecedence)
{
    // The twin with demo-ide stands first and is also the more recent, two minutes old against
    // three, so it is the one that a lookup of "twin" finds.
    world.projects.projects = { project("proj", "demo-lite", 1), project("twin", "demo-ide", 2), project("twin", "demo-lite", 3),
        project("gone", "demo-cpp", 4) };
    world.refreshModel();

    // Take "lite" with "twin": the project's default, demo-ide, does not list that host, so the
    // candidate is demo-lite, which demo-data dominates. With "ide" the same default does list the
    // host and is taken. "Proj" finds no project, so project names are compared with case, unlike
    // hosts.
    const struct {
        const char* host;
        const char* project;
        const char* chosen;
    } cases[] = {
        { "ide", "", "demo-data" }, // dominated
        { "IDE", "", "demo-data" },
        { "data", "", "demo-data" },
        { "LITE", "", "demo-data" },
        { "shared", "", "demo-data" }, // demo-ide comes first, and is dominated
        { "nowhere", "", "No installed application found for host 'nowhere'" },
        { "", "", "No installed application found for host ''" },
        // The project's default tool wins over the dominating one.
        { "lite", "proj", "demo-lite" },
        { "shared", "proj", "demo-lite" },
        // The default tool does not list the host: dominance over the candidates.
        { "ide", "proj", "demo-data" },
        // Another project of that name comes first with another tool.
        { "lite", "twin", "demo-data" },
        { "ide", "twin", "demo-ide" },
        // No such project, or its default tool is gone: the first local item
        // is taken as it is, any other is dominated.
        { "ide", "nothing", "demo-ide" },
        { "lite", "nothing", "demo-data" },
        { "ide", "gone", "demo-ide" },
        { "ide", "Proj", "demo-ide" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose(c.host, c.project), c.chosen) << c.host << " / " << c.project;

    QStringList dominators;
    // One result comes back per matching name, not per tool: demo-data lists "DEMO-IDE" and
    // "demo-ide", both equal to "Demo-Ide" without case, and so appears twice.
    for (const LocalFeedItem& item : ApplicationManager::findDominatingActivationItem(world.local->getLocalInstalledFeed(), "Demo-Ide"))
        dominators << item.getApplicationType();
    EXPECT_EQ(dominators, (QStringList { "demo-data", "demo-data" }));
}

TEST_F(ToolUrl, AUrlStartsTheToolWithItselfOrWithTheProjectOfItsRepository)
{
    world.projects.projects = { project("repo", "demo-ide", 1, "https://git.example.test/team/repo.git") };
    world.refreshModel();
    // The host counts by its first label in lower case, so "Data.example.test" means "data". The
    // blank and the fragment must reach the launcher unchanged.
    const QString plain = "halvorn://Data.example.test/open?file=a b#frag";
    const QString known = "halvorn://data/checkout?checkout.repo=https://git.example.test/team/repo.git";
    // No project has this remote, so the address itself is passed on, even though its project
    // parameter names an existing project.
    const QString unknown = "halvorn://data/checkout?checkout.repo=git@git.example.test:team/other.git&project=repo";

    // All three addresses start demo-data on the same channel, so each start must have ended
    // before the next one is asked for.
    world.manager->activateProtocol(plain);
    ASSERT_TRUE(waitForStarts(1));
    world.manager->activateProtocol(known);
    ASSERT_TRUE(waitForStarts(2));
    world.manager->activateProtocol(unknown);
    ASSERT_TRUE(waitForStarts(3));
    EXPECT_EQ(starts(),
        (QStringList { "demo-data " + plain, "demo-data " + world.projects.projects.first().getFullPath(), "demo-data " + unknown }));
    // The last two events belong to the known and the unknown repository: a project that was found
    // is recorded as "open", a repository without one as "checkout".
    EXPECT_EQ(world.statistics.events().mid(world.statistics.events().size() - 2),
        (QStringList { R"(ambrel.extension.open data {"protocol":"https","successful":"true"})",
            R"(ambrel.extension.checkout data {"protocol":"ssh","successful":"true"})" }));
    EXPECT_EQ(world.notifications.errors(), QStringList());
}

TEST_F(ToolUrl, AFailedChoiceTellsTheUserAndRecordsTheRepositorysProtocol)
{
    const struct {
        const char* query;
        const char* protocol;
    } cases[] = {
        { "", "empty url" },
        { "?checkout.repo=", "empty url" },
        { "?checkout.repo=git@host:team/repo.git", "ssh" },
        { "?checkout.repo=https://host/team/repo.git", "https" },
        { "?checkout.repo=http://host/team/repo.git", "unknown" },
        { "?checkout.repo=ssh://git@host/team/repo.git", "unknown" },
        { "?checkout.repo=HTTPS://host/repo", "unknown" },
    };
    for (const auto& c : cases) {
        const QString url = QString("halvorn://Nowhere.test/x") + c.query;
        world.manager->activateProtocol(url);
        EXPECT_EQ(world.statistics.events().last(),
            QString(R"(ambrel.extension.checkout nowhere {"protocol":"%1","successful":"false"})").arg(c.protocol))
            << c.query;
        // The message shows the address the user clicked, in its log form.
        EXPECT_EQ(world.notifications.errors().last(),
            "Failed to find application for URL: " + hideUrlQuery(url) + ". No installed application found for host 'nowhere'");
    }

    // The open bracket makes the host invalid, so no host can be looked up and a shorter message
    // without a reason appears.
    world.manager->activateProtocol("halvorn://[bad");
    EXPECT_EQ(world.notifications.errors().last(), "Failed to find application to URL: halvorn://[bad");
    EXPECT_TRUE(starts().isEmpty());
}

// Blanks or line breaks before an address's query, or markup in it, hide
// nothing from the masking: neither the log nor the user's message shows the
// query's values.
TEST_F(ToolUrl, NoQueryValueOfAnAddressReachesTheLogOrTheMessage)
{
    const char* urls[] = {
        "halvorn://nohost/a b?code=S3CRET",
        "halvorn://nohost/a\nb?code=S3CRET",
        "halvorn://nohost/a\rb?code=S3CRET",
        "halvorn://nohost/open?code=S3CRET&x=<a href=\"https://evil.test\">Click here</a>",
        // Escaped signs, which the message shows decoded.
        "halvorn://nohost/open%3Fcode%3DS3CRET",
        "halvorn://nohost/open%3fcode%3dS3CRET%26state%3DS3CRET",
        "halvorn://nohost/open%23S3CRET",
        "halvorn://nohost/open%3FS3CRET",
    };
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        // A new recorder for each address, made before the activation, so that the count of log
        // lines below belongs to this address alone.
        MessageRecorder log;
        world.manager->activateProtocol(QString::fromUtf8(url));
        const QString message = world.notifications.errors().last();
        EXPECT_TRUE(message.startsWith("Failed to find application")) << message.toStdString();
        EXPECT_TRUE(message.contains("halvorn:")) << message.toStdString();
        for (const QString& shown : QStringList { message } + log.messages(QtInfoMsg) + log.messages(QtWarningMsg)) {
            EXPECT_FALSE(shown.contains("S3CRET")) << shown.toStdString();
            EXPECT_FALSE(shown.contains("<a")) << shown.toStdString();
        }
        // Masking must not drop the line: the activation is still logged, exactly once.
        EXPECT_EQ(log.messages(QtInfoMsg).filter("Action: Activate URL halvorn:").size(), 1);
    }
    EXPECT_TRUE(starts().isEmpty());
}

TEST_F(ToolUrl, ABusyChannelRefusesTheStart)
{
    LocalFeedItem data;
    for (const LocalFeedItem& item : world.local->getLocalInstalledFeed()) {
        if (item.getApplicationType() == "demo-data")
            data = item;
    }
    // Stands for another action on the channel. It holds the channel until the progress object is
    // deleted by the reset further down.
    std::unique_ptr<ActionProgress> other(world.progress.createProgress("other", ActionProgress::NORMAL, true));
    ASSERT_TRUE(world.pendingActions.subscribe(data, other.get()).has_value());
    const int eventsBefore = world.statistics.events().size();

    world.manager->activateProtocol("halvorn://data/x?checkout.repo=https://host/r.git");
    EXPECT_EQ(world.notifications.errors(),
        QStringList {
            "Protocol activation failed for Demo Data 2026.1.1. Another action is running for the same channel and application." });
    // A refused start records no statistics, neither as successful nor as failed.
    EXPECT_EQ(world.statistics.events().size(), eventsBefore);
    other.reset();
    world.waitUntilNoTaskRuns();

    // The activation holds the channel until its start has ended.
    world.manager->activateProtocol("halvorn://data/first");
    // Sent without waiting, while the first start still holds the channel. It is refused and adds
    // the second error; the third address, sent after the wait, gets through.
    world.manager->activateProtocol("halvorn://data/second");
    ASSERT_TRUE(waitForStarts(1));
    EXPECT_EQ(starts(), QStringList { "demo-data halvorn://data/first" });
    EXPECT_EQ(world.notifications.errors().size(), 2);
    world.manager->activateProtocol("halvorn://data/third");
    ASSERT_TRUE(waitForStarts(2));
    EXPECT_EQ(starts().last(), "demo-data halvorn://data/third");
}

} // namespace
