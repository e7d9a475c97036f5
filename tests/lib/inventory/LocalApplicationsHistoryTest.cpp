/*
 * Records install actions for a channel and checks the stack of builds they produce, topmost
 * first, together with the active build and the rollback target read from that stack. Most tests
 * share one JSON file in a temporary channel folder: a history object writes it, and a second
 * object replays it from disk to show that both agree. The holder test checks that different paths
 * to one folder lead to one history, and the handler test that install, update, rollback and
 * removal calls reach the file. The last test orders items by a build list kept in settings
 * instead.
 */
#include "inventory/LocalApplicationsHistory.h"
#include "inventory/LocalApplicationsActiveHandler.h"
#include "inventory/LocalApplicationsActiveTracker.h"
#include "inventory/LocalApplicationsHistoryHolder.h"

#include "foundation/JsonEditor.h"
#include "foundation/WorkerThread.h"
#include "support/MessageRecorder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>

namespace {

// GoogleTest makes a new fixture object for each test, so a history file written by one test is
// not seen by the next.
class History : public ::testing::Test {
protected:
    History()
        : channelDir(dir.filePath(QStringLiteral("apps/T/ch-0")))
        , file(channelDir + QStringLiteral("/.history.json"))
    {
        // Only the folder is made. The history file is still missing when a test begins.
        QDir().mkpath(channelDir);
    }

    // The build also serves as version and as folder name, so item("A") points to apps/T/ch-0/A,
    // though that folder is not created. Keys in extra are inserted last and replace defaults of
    // the same name.
    LocalFeedItem item(const QString& build, const QJsonObject& extra = {}) const
    {
        QJsonObject entry { { "id", "T" }, { "version", build }, { "build", build }, { "package", QJsonObject { { "type", "tar.gz" } } } };
        for (auto it = extra.begin(); it != extra.end(); ++it)
            entry.insert(it.key(), it.value());
        const QString installDir = channelDir + QLatin1Char('/') + build;
        return LocalFeedItem::localApplication(entry, installDir, installDir, QStringLiteral("ch-0"));
    }

    // Reduces items to their builds in the given order, so that a whole stack can be compared with
    // a short list.
    static QStringList builds(const QList<RemoteFeedItem>& items)
    {
        QStringList result;
        for (const RemoteFeedItem& item : items)
            result << item.getBuild();
        return result;
    }

    static QStringList builds(const QList<LocalFeedItem>& items)
    {
        QStringList result;
        for (const LocalFeedItem& item : items)
            result << item.getBuild();
        return result;
    }

    // The ok flag is dropped, so a failed load shows only through the value that comes back.
    QJsonObject fileContent() const { return JsonEditor::loadJsonFile(file).value; }

    // ASSERT_TRUE leaves only this helper. After a failed save the calling test is marked as
    // failed but runs on.
    void writeFile(const QJsonObject& content) const { ASSERT_TRUE(JsonEditor::saveJsonFile(file, content).ok); }

    // The time is fixed, so content that was written can be compared as a whole with content read
    // back.
    QJsonObject record(const QString& action, const QString& build) const
    {
        return QJsonObject { { "item", item(build).toJson(false) }, { "action", action }, { "timestamp", "2020-01-02T03:04:05.006" } };
    }

    // A history whose stack is the given builds, top first.
    LocalApplicationsHistory historyWithStack(const QStringList& topFirst) const
    {
        // The first entry recorded below is an install, which starts the stack over, so entries
        // that an earlier step left in the file do not show up here.
        LocalApplicationsHistory history(file, QJsonObject());
        // Counts down because the oldest build has to go in first: { "C", "B", "A" } is recorded
        // as install A, update B, update C. An empty list skips the loop and leaves the history
        // empty.
        for (int i = topFirst.size() - 1; i >= 0; --i)
            history.addHistoryEntry(item(topFirst.at(i)), i == topFirst.size() - 1 ? "install" : "update", QDateTime::currentDateTime());
        return history;
    }

    // The declaration order matters: channelDir is built from dir, and file from channelDir, and
    // C++ initialises members in the order they are declared.
    QTemporaryDir dir;
    QString channelDir;
    QString file;
};

} // namespace

TEST_F(History, RecordedActionsDriveTheStackAndTheFile)
{
    LocalApplicationsHistory history = LocalApplicationsHistory::fromFile(file);
    // An update puts its build on top, while rollback and downgrade take the top one off. From C,
    // B, A the rollback to B leaves B, A, and the downgrade to A leaves A alone.
    const struct {
        const char* action;
        const char* build;
        QStringList stack;
    } steps[] = {
        { "install", "A", { "A" } },
        { "update", "B", { "B", "A" } },
        { "update", "C", { "C", "B", "A" } },
        { "rollback", "B", { "B", "A" } },
        { "downgrade", "A", { "A" } },
    };
    for (const auto& step : steps) {
        history.addHistoryEntry(item(step.build), step.action, QDateTime::currentDateTime());
        EXPECT_EQ(builds(history.getItems()), step.stack) << step.action << " " << step.build;
        // The file replays to the same stack.
        EXPECT_EQ(builds(LocalApplicationsHistory::fromFile(file).getItems()), step.stack) << step.action;
    }
    // Entries are kept while the stack shrinks: five actions are on record, although one build is
    // left.
    EXPECT_EQ(history.getHistory().size(), 5);
    EXPECT_EQ(history.getHistoryJson(), fileContent());

    MessageRecorder log;
    // With A alone on the stack, a rollback to Z has nothing to return to. Stack, entries and file
    // content are then emptied together, so memory and disk still agree.
    history.addHistoryEntry(item("Z"), "rollback", QDateTime::currentDateTime());
    EXPECT_EQ(log.count(QtDebugMsg, "Inconsistent history. Reset history in " + file), 1);
    EXPECT_TRUE(history.getItems().isEmpty());
    EXPECT_TRUE(history.getHistory().isEmpty());
    EXPECT_EQ(fileContent(), QJsonObject());

    // An unknown action is logged and writes no entry, so the file stays as the reset left it.
    history.addHistoryEntry(item("A"), "reinstall", QDateTime::currentDateTime());
    EXPECT_EQ(log.count(QtDebugMsg, "Unknown action reinstall"), 1);
    EXPECT_EQ(fileContent(), QJsonObject());
}

TEST_F(History, InstallStartsOverWithOneEntryAndTheFileKeepsLocalMillisecondTimes)
{
    LocalApplicationsHistory history(file, QJsonObject());
    for (const char* build : { "A", "B", "C" })
        history.addHistoryEntry(item(build), build == QString("A") ? "install" : "update", QDateTime::currentDateTime());
    // 89 milliseconds must come out as .089, which shows the padding to three digits. The time is
    // local, so the text has no offset.
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    // The stack holds three builds at this point. An install drops them, both from the stack and
    // from the file.
    history.addHistoryEntry(item("D"), "install", when);

    const QJsonArray entries = fileContent().value("history").toArray();
    ASSERT_EQ(entries.size(), 1);
    const QJsonObject entry = entries.first().toObject();
    EXPECT_EQ(entry.value("action").toString(), "install");
    EXPECT_EQ(entry.value("timestamp").toString(), "2026-03-04T05:06:07.089");
    // The item is stored as the system held it, its "system-" keys included.
    EXPECT_EQ(entry.value("item").toObject(), item("D").toJson(false));
    EXPECT_EQ(builds(history.getItems()), QStringList { "D" });

    const LocalApplicationsHistory reread = LocalApplicationsHistory::fromFile(file);
    ASSERT_EQ(reread.getHistory().size(), 1);
    // The time is part of the comparison, so the stored text must give back the same moment down
    // to the millisecond.
    EXPECT_EQ(reread.getHistory().first(), InstallationHistoryEntry("install", item("D").getFeedItem(), when));
    // A UTC time is passed on purpose: Qt's own ISO format would end it with Z, which the pattern
    // does not allow.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$")
                    .match(InstallationHistoryEntry::formatTimeStamp(QDateTime::currentDateTimeUtc()))
                    .hasMatch());
}

TEST_F(History, ReplayOfStoredFiles)
{
    // This entry has an id but no build, so it does not make a valid item.
    QJsonObject invalid = record("update", "B");
    invalid.insert("item", QJsonObject { { "id", "T" } });
    // The rows separate two kinds of bad entry. An invalid item costs just its own entry, so three
    // stored entries give two. A rollback with nothing below it, or an unknown action, empties the
    // history, including a good install that follows.
    const struct {
        const char* name;
        QJsonArray entries;
        // In the last row the stack is C, B, A when a rollback names A. Replay takes off the top
        // build without insisting on the named one, so B, A remains and all four entries count.
        QStringList stack;
        int entryCount;
    } cases[] = {
        { "rollback to the build below", { record("install", "A"), record("update", "B"), record("rollback", "A") }, { "A" }, 3 },
        { "rollback first", { record("rollback", "A"), record("install", "B") }, {}, 0 },
        { "invalid item skipped", { record("install", "A"), invalid, record("update", "C") }, { "C", "A" }, 2 },
        { "unknown action", { record("install", "A"), record("remove", "A") }, {}, 0 },
        { "strange rollback accepted", { record("install", "A"), record("update", "B"), record("update", "C"), record("rollback", "A") },
            { "B", "A" }, 4 },
    };
    for (const auto& c : cases) {
        const QJsonObject content { { "history", c.entries } };
        writeFile(content);
        const LocalApplicationsHistory history = LocalApplicationsHistory::fromFile(file);
        EXPECT_EQ(builds(history.getItems()), c.stack) << c.name;
        EXPECT_EQ(history.getHistory().size(), c.entryCount) << c.name;
        // Replay never rewrites the file.
        EXPECT_EQ(fileContent(), content) << c.name;
    }

    writeFile({ { "history", QJsonArray { record("install", "A"), record("update", "B"), record("rollback", "A") } } });
    // The rollback left A alone on the stack, so there is no other build to offer.
    EXPECT_FALSE(LocalApplicationsHistory::fromFile(file).getRollbackItem("A").has_value());

    // JSON that is not an object and text that is not JSON at all must both end as an empty
    // history.
    for (const QByteArray& damaged : { QByteArray("[1, 2]"), QByteArray("{ not json") }) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(damaged);
        // Closing flushes the buffered bytes, so fromFile reads the damaged content and not an
        // empty file.
        out.close();
        EXPECT_TRUE(LocalApplicationsHistory::fromFile(file).getItems().isEmpty());
        EXPECT_EQ(JsonEditor::loadJsonFile(file).value, QJsonObject()) << damaged.constData();
        // Once the damaged content has been read, a load reports success with an empty object, so
        // the next reader does not run into an error.
        EXPECT_TRUE(JsonEditor::loadJsonFile(file).ok);
    }
}

TEST_F(History, ActiveBuildOnDisk)
{
    LocalApplicationsHistory fresh = LocalApplicationsHistory::fromFile(file);
    // With an empty history the first disk item counts as active. Asking is not a plain read here:
    // it records an install of X, which the next checks find in the file and on the stack.
    EXPECT_EQ(fresh.getActiveItem({ item("X"), item("Y") }), item("X"));
    const QJsonArray entries = fileContent().value("history").toArray();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().toObject().value("action").toString(), "install");
    EXPECT_EQ(builds(fresh.getItems()), QStringList { "X" });

    LocalApplicationsHistory history = historyWithStack({ "C", "B", "A" });
    // C is on top but not on the disk, so the next stack build that is there wins. That is B,
    // although the disk list begins with A. A match leaves the stack untouched.
    EXPECT_EQ(history.getActiveItem({ item("A"), item("B") }), item("B"));
    EXPECT_EQ(builds(history.getItems()), (QStringList { "C", "B", "A" }));

    MessageRecorder log;
    // Neither build is in the history, so it starts over with the first disk item, and C, B, A are
    // gone.
    EXPECT_EQ(history.getActiveItem({ item("Q"), item("R") }), item("Q"));
    EXPECT_EQ(log.count(QtDebugMsg, "no one items in history matches on one item on the disk by build number"), 1);
    EXPECT_EQ(builds(history.getItems()), QStringList { "Q" });

    // With nothing on the disk there is no build to start over with, so the stack stays and the
    // item returned is invalid.
    EXPECT_FALSE(history.getActiveItem({}).isValid());
    EXPECT_EQ(builds(history.getItems()), QStringList { "Q" });
}

TEST_F(History, RollbackAndInstantRollbackBuilds)
{
    LocalApplicationsHistory history = historyWithStack({ "C", "B", "A" });
    // From the top build the target is the one below it. Asked about B, which is lower down, the
    // answer is the top build C.
    EXPECT_EQ(history.getRollbackItem("C")->getBuild(), "B");
    EXPECT_EQ(history.getRollbackItem("B")->getBuild(), "C");
    EXPECT_EQ(*history.getRollbackItem("C"), history.getItems().at(1));

    // An instant rollback needs the exact rollback build on the disk. From C that is B: the older
    // A does not replace it, and the unknown X makes no difference.
    const struct {
        QStringList disk;
        const char* expected; // nullptr: no value
    } instant[] = {
        { { "C" }, nullptr },
        { { "C", "B" }, "B" },
        { { "C", "A" }, nullptr }, // the rollback build B is gone
        { { "C", "X", "B" }, "B" },
    };
    for (const auto& row : instant) {
        QList<LocalFeedItem> disk;
        for (const QString& build : row.disk)
            disk << item(build);
        const std::optional<LocalFeedItem> target = history.getInstantRollbackItem(disk);
        EXPECT_EQ(target.has_value(), row.expected != nullptr) << row.disk.join(",").toStdString();
        // The value is read only if it is both expected and present, so a wrong row is reported
        // and the loop goes on.
        if (row.expected && target.has_value()) {
            EXPECT_EQ(*target, item(row.expected));
        }
    }

    // A full day to either side keeps the result independent of how long the test takes.
    const QString past = QDateTime::currentDateTime().addDays(-1).toString(Qt::ISODateWithMs);
    const QString future = QDateTime::currentDateTime().addDays(1).toString(Qt::ISODateWithMs);
    LocalApplicationsHistory expiring(file, QJsonObject());
    expiring.addHistoryEntry(item("A", { { "expires", future } }), "install", QDateTime::currentDateTime());
    expiring.addHistoryEntry(item("B", { { "expires", past } }), "update", QDateTime::currentDateTime());
    expiring.addHistoryEntry(item("C"), "update", QDateTime::currentDateTime());
    // The stack is C, B, A and B expired a day ago, so the search passes over it and reaches A.
    EXPECT_EQ(expiring.getRollbackItem("C")->getBuild(), "A");
    const auto fromA = expiring.getRollbackItem("A");
    // Both no value and another build are accepted here. Only the expired B is ruled out.
    EXPECT_FALSE(fromA.has_value() && fromA->getBuild() == "B");
}

TEST_F(History, DiskOrderFollowsTheStack)
{
    // Z is on the stack twice and missing from the disk. The two messages expected below show that
    // the report goes by stack entry, not by distinct build.
    LocalApplicationsHistory history = historyWithStack({ "C", "A", "Z", "Z" });
    MessageRecorder log;
    // Builds known to the history come first in stack order, C then A, and the unknown X follows
    // them.
    EXPECT_EQ(builds(history.sortDiskItems({ item("A"), item("X"), item("C") })), (QStringList { "C", "A", "X" }));
    EXPECT_EQ(log.messages(QtDebugMsg).filter("is not found on the disk").size(), 2);
    EXPECT_EQ(builds(history.sortDiskItems({ item("X") })), QStringList { "X" });
}

TEST_F(History, HolderSharesOneHistoryPerDirectory)
{
    LocalApplicationsHistoryHolder holder;
    const QString link = dir.filePath("link");
    ASSERT_TRUE(QFile::link(dir.filePath("apps/T"), link));
    LocalApplicationsHistory* history = holder.getHistory(LocalChannel(false, channelDir, "T", "ch-0"));
    // The link and the trailing slash must both be resolved before the lookup. Two objects over
    // one file would each hold a stack of their own and could overwrite each other's entries.
    EXPECT_EQ(holder.getHistory(LocalChannel(false, link + "/ch-0/", "T", "ch-0")), history);
    EXPECT_EQ(history->getFilePath(), QFileInfo(channelDir).canonicalFilePath() + "/.history.json");

    // A channel folder that does not exist yet keeps its own place; once the
    // folder is there, the same history is found through it.
    const QString later = dir.filePath("apps/T/ch-1");
    LocalApplicationsHistory* pending = holder.getHistory(LocalChannel(false, link + "/ch-1", "T", "ch-1"));
    // The part of the path that exists is resolved, so link becomes apps/T, and the missing ch-1
    // is added to the result.
    EXPECT_EQ(pending->getFilePath(), QFileInfo(dir.path()).canonicalFilePath() + "/apps/T/ch-1/.history.json");
    // Recording also creates the channel folder, which the test has not made.
    pending->addHistoryEntry(item("A"), "install", QDateTime::currentDateTime());
    EXPECT_TRUE(QFile::exists(later + "/.history.json"));
    EXPECT_EQ(holder.getHistory(LocalChannel(false, later, "T", "ch-1")), pending);
    EXPECT_NE(pending, history);

    // Removal fails while there is no file: the cached history stays.
    holder.deleteEntry(LocalChannel(false, channelDir, "T", "ch-0"));
    EXPECT_EQ(holder.getHistory(LocalChannel(false, channelDir, "T", "ch-0")), history);

    holder.deleteEntry(LocalChannel(false, later, "T", "ch-1"));
    EXPECT_FALSE(QFile::exists(later + "/.history.json"));
    LocalApplicationsHistory* fresh = holder.getHistory(LocalChannel(false, later, "T", "ch-1"));
    // The two addresses can be compared because the removed history stays alive. The address of a
    // freed object could be used again.
    EXPECT_NE(fresh, pending);
    EXPECT_TRUE(fresh->getItems().isEmpty());
    // A pointer handed out before the removal still reads its history.
    EXPECT_EQ(builds(pending->getItems()), QStringList { "A" });
}

TEST_F(History, ActiveHandlerRecordsIntoTheItemsChannel)
{
    LocalApplicationsHistoryHolder holder;
    // The handler gets just the holder, which is enough for it to find each item's history.
    LocalApplicationsActiveHandler handler(nullptr, &holder);
    EXPECT_TRUE(handler.onAppInstalled(item("A")).ok);
    EXPECT_TRUE(handler.onAppUpdate(item("B")).ok);
    EXPECT_TRUE(handler.onAppUpdate(item("C")).ok);
    // The last argument chooses the action on record: true gives rollback, false gives downgrade.
    // The second item is the build returned to.
    EXPECT_TRUE(handler.onAppRollback(item("C"), item("B"), true).ok);
    EXPECT_TRUE(handler.onAppRollback(item("B"), item("A"), false).ok);

    QStringList actions;
    for (const QJsonValue& entry : fileContent().value("history").toArray())
        actions << entry.toObject().value("action").toString();
    EXPECT_EQ(actions, (QStringList { "install", "update", "update", "rollback", "downgrade" }));
    EXPECT_EQ(builds(holder.getHistory(item("A").getChannel())->getItems()), QStringList { "A" });

    // Removal deletes the file itself, not just its entries.
    EXPECT_TRUE(handler.onAppRemoved(item("A")).ok);
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(History, ConcurrentWritersAndReadersKeepOneConsistentHistory)
{
    LocalApplicationsHistory history(file, QJsonObject());
    // The install comes before the threads start, since an install among the updates would throw
    // away entries already counted.
    history.addHistoryEntry(item("0"), "install", QDateTime::currentDateTime());
    std::atomic<int> done { 0 };
    constexpr int writers = 4;
    constexpr int updates = 25;
    for (int w = 0; w < writers; ++w) {
        // The lambda refers to locals of this test, so the test must wait for done before it ends.
        // The index w is copied because the loop goes on changing it.
        WorkerThread::runInThread([&, w] {
            for (int i = 0; i < updates; ++i) {
                // Builds run from 0.0 to 3.24, so no two updates share a name.
                history.addHistoryEntry(item(QString("%1.%2").arg(w).arg(i)), "update", QDateTime::currentDateTime());
                // Reads racing the writers: only that they are safe matters.
                (void)history.getInstantRollbackItem({ item("0"), item("1.1") });
                // Build 0 is on the stack from the start, so this lookup finds a match. Without
                // one it would start the history over and lose entries.
                history.getActiveItem({ item("0") });
            }
            ++done;
        });
    }
    ASSERT_TRUE(waitUntil([&] { return done == writers; }, 60000));
    // Four writers with 25 updates each, plus the install, make 101 entries. A lost update would
    // lower the count.
    EXPECT_EQ(history.getHistory().size(), writers * updates + 1);
    EXPECT_EQ(history.getItems().size(), writers * updates + 1);
    // The file must end in the same order as memory, so an older state must not be saved after a
    // newer one.
    EXPECT_EQ(LocalApplicationsHistory::fromFile(file).getItems(), history.getItems());
}

TEST(ActiveTracker, LegacyBuildListOrdersFirstThenNewestFirst)
{
    const QJsonObject settings { { "active-application", QJsonObject { { "builds", QJsonArray { "2.0", "3.0" } } } }, { "other", 1 } };
    const LocalApplicationsActiveTracker tracker = LocalApplicationsActiveTracker::fromSettings(settings);
    EXPECT_EQ(tracker.getJson(), settings.value("active-application").toObject());

    const auto make = [](const char* build) {
        return LocalFeedItem::localApplication(QJsonObject { { "id", "T" }, { "version", build }, { "build", build } }, "/x", "/x", "ch-0");
    };
    QList<LocalFeedItem> items { make("1.0"), make("3.0"), make("5.0"), make("2.0"), make("4.0") };
    // Builds named in the settings lead in their stored order, 2.0 and 3.0. The others follow from
    // newest to oldest: 5.0, 4.0, 1.0.
    std::stable_sort(items.begin(), items.end(), tracker.getInstallHistoryComparator());
    QStringList order;
    for (const LocalFeedItem& item : items)
        order << item.getBuild();
    EXPECT_EQ(order, (QStringList { "2.0", "3.0", "5.0", "4.0", "1.0" }));
    // A build must not sort before itself, because std::stable_sort requires a strict weak
    // ordering.
    EXPECT_FALSE(tracker.getInstallHistoryComparator()(make("2.0"), make("2.0")));
    EXPECT_TRUE(LocalApplicationsActiveTracker().getInstallHistoryComparator()(make("2.0"), make("1.0")));

    QJsonObject rewritten { { "other", 1 } };
    // The update writes its own key and leaves the unrelated one alone, which makes the object
    // equal to the original settings.
    tracker.updateSettings(rewritten);
    EXPECT_EQ(rewritten, settings);
    EXPECT_EQ(LocalApplicationsActiveTracker::fromSettings({}).getJson(), QJsonObject());
}
