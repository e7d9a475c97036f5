/*
 * Runs post-install steps as real shell scripts in a temporary folder and checks the traces they
 * leave. A test builds a feed item whose JSON carries the steps, hands it to a
 * PostInstallStepRunner and compares two records: runs.txt, which the scripts append to, and a
 * hook log written by the handlers. The fixture's constructor sets HOME and writes the scripts
 * first, because the steps refer to both. The last test leaves the runner aside and calls the hook
 * fan-out of ToolActionContext directly.
 */
#include "support/ManagerWorld.h"

#include "manager/PostInstallStepRunner.h"
#include "manager/ToolActionContext.h"

#include "support/MessageRecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// The post-install steps and the hook fan-out of installs and updates.
class ManagerParts : public ::testing::Test {
protected:
    ManagerParts()
    {
        // HOME points into the temporary folder, so a step argument with $HOME expands to a path
        // the test can predict.
        environment.set("HOME", dir.filePath("home").toUtf8());
        QDir().mkpath(dir.filePath("home"));
        installDir = dir.filePath("root/apps/T/ch-0/1.0");
        QDir().mkpath(installDir + "/bin");
        // The script's last command sets its exit status: a first argument "fail" gives 1, another
        // gives 0. The third argument is tested as a folder, which is how a test learns that $TEMP
        // existed while the step ran.
        writeScript(dir.filePath("record.sh"),
            "#!/bin/sh\n"
            "{ echo \"run $1\"; for a in \"$@\"; do echo \"arg $a\"; done;\n"
            "  [ -d \"$3\" ] && echo \"temp exists\"; } >> \""
                + dir.filePath("runs.txt")
                + "\"\n"
                  "[ \"$1\" != fail ]\n");
        writeScript(installDir + "/bin/inside.sh", "#!/bin/sh\necho \"inside $1\" >> \"" + dir.filePath("runs.txt") + "\"\n");
    }

    static void writeScript(const QString& path, const QString& text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        // Closed before a step starts it, since Linux refuses to execute a file that is still open
        // for writing.
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The runner of the manager's installs and updates; these steps start no
    // tool of the install tree, so it needs no registry.
    std::unique_ptr<PostInstallStepRunner> makeRunner(const QList<ApplicationHandler*>& handlers)
    {
        return std::make_unique<PostInstallStepRunner>(&channelSettings, nullptr, handlers);
    }

    LocalFeedItem installed(const QJsonArray& steps) const
    {
        // The id, the build and the channel "ch-0" repeat the folders of installDir,
        // root/apps/T/ch-0/1.0.
        const QJsonObject entry { { "id", "T" }, { "version", "1.0" }, { "build", "1.0" },
            { "post_install", QJsonObject { { "steps", steps } } } };
        return LocalFeedItem::localApplication(entry, installDir, installDir, "ch-0");
    }

    void setSwitches(const QJsonObject& switches)
    {
        // An item without steps is enough here: its channel comes from the same id and channel
        // name as the items given to the runner, so the switches apply to those too.
        ASSERT_TRUE(channelSettings.saveChannelSettings(installed({}).getChannel(), { { "post_install", switches } }).ok);
    }

    QStringList runs() const
    {
        QFile file(dir.filePath("runs.txt"));
        // No file means that no script has run, which is an empty list and not an error.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    QJsonObject step(const QString& id, const QJsonArray& arguments, const QJsonObject& extra = {}) const
    {
        // The extra keys go in last and replace a key of the same name, so a caller can add
        // "enabled" or "required" or even override the commands.
        QJsonObject object { { "id", id },
            { "commands", QJsonArray { QJsonObject { { "executable", dir.filePath("record.sh") }, { "arguments", arguments } } } } };
        for (auto it = extra.begin(); it != extra.end(); ++it)
            object.insert(it.key(), it.value());
        return object;
    }

    QTemporaryDir dir;
    ScopedEnvironment environment;
    QString installDir;
    ChannelSettingsManager channelSettings;
};

// Records the step hooks with the step's temporary folder.
class StepHandler : public RecordingHandler {
public:
    StepHandler(QStringList* log, QMutex* mutex)
        : RecordingHandler("steps", log, mutex)
        , m_log(log)
    {
    }
    Result<void> processPostInstallStep(QObject*, const LocalFeedItem&, const PostInstallStep& step, const QString& temp) override
    {
        // Logged before the failure is decided, so a step whose preparation fails still leaves its
        // "prepare" line. The suffix tells whether the folder existed at that moment.
        m_log->append("prepare " + step.getId() + (QFileInfo(temp).isDir() ? " temp" : " no-temp"));
        if (step.getId() == failPreparing)
            return errorResult("cannot prepare");
        return valueResult();
    }
    Result<void> cleanupPostInstallStep(const LocalFeedItem&, const PostInstallStep& step, const QString& temp) override
    {
        // The path is kept because the folder is gone after the step, and the test then checks
        // just that.
        temporaryFolders << temp;
        m_log->append("cleanup " + step.getId());
        return valueResult();
    }

    // Id of the step whose preparation fails; left empty, it matches none of the steps used here.
    QString failPreparing;
    QStringList temporaryFolders;

private:
    QStringList* m_log;
};

// A step's entry in the channel settings decides first, then its own "enabled". "off-by-default"
// is named there without a value, so its own false holds. "own-off-unnamed" has the same false but
// is not named in the settings, and it runs.
TEST_F(ManagerParts, PostInstallStepsReplaceHomeAndTempAndFollowTheirSwitches)
{
    QStringList hookLog;
    QMutex mutex;
    StepHandler handler(&hookLog, &mutex);
    const auto runner = makeRunner({ &handler });
    setSwitches({ { "off-in-settings", QJsonObject { { "enabled", false } } }, { "off-by-default", QJsonObject {} },
        { "on-again", QJsonObject {} } });
    MessageRecorder log;

    const Result<void> result = runner->apply(installed({
                                                  step("args", { "ok", "$HOME/x", "$TEMP" }),
                                                  step("off-in-settings", { "no" }),
                                                  step("off-by-default", { "no" }, { { "enabled", false } }),
                                                  step("on-again", { "yes" }),
                                                  step("own-off-unnamed", { "runs" }, { { "enabled", false } }),
                                              }),
        nullptr);

    EXPECT_TRUE(result.ok) << result.error.toStdString();
    // Three of the five steps ran and were cleaned up; the two disabled ones never reach the
    // cleanup hook.
    ASSERT_EQ(handler.temporaryFolders.size(), 3);
    const QString temp = handler.temporaryFolders.first();
    // The script prints its arguments without expanding them again, so the replaced $HOME and
    // $TEMP come from the runner. The later steps pass one argument, so they print no "temp
    // exists".
    EXPECT_EQ(runs(),
        (QStringList { "run ok", "arg ok", "arg " + dir.filePath("home") + "/x", "arg " + temp, "temp exists", "run yes", "arg yes",
            "run runs", "arg runs" }));
    EXPECT_FALSE(QFileInfo::exists(temp)); // gone with its step
    EXPECT_EQ(log.count(QtInfoMsg, "Post install step 'off-in-settings' is disabled in settings"), 1);
    EXPECT_EQ(log.count(QtInfoMsg, "Post install step 'off-by-default' is disabled by default"), 1);
    EXPECT_EQ(hookLog.first(), "prepare args temp");
}

// A step without "required" counts as required. "unprepared" and "optional" fail but let the run
// go on, "required" ends it, and "later" is neither prepared nor run.
TEST_F(ManagerParts, AFailingRequiredStepEndsTheStepsAndAnOptionalOneDoesNot)
{
    QStringList hookLog;
    QMutex mutex;
    StepHandler handler(&hookLog, &mutex);
    handler.failPreparing = "unprepared";
    const auto runner = makeRunner({ &handler });

    const Result<void> result = runner->apply(installed({
                                                  step("unprepared", { "never" }, { { "required", false } }),
                                                  step("optional", { "fail" }, { { "required", false } }),
                                                  step("required", { "fail" }),
                                                  step("later", { "never" }),
                                              }),
        nullptr);

    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.startsWith("Failed to run post install steprequired")) << result.error.toStdString();
    // Both failing scripts get the same argument, so these lines show two runs; the hook log below
    // tells which steps they were. The script of "unprepared" did not start.
    EXPECT_EQ(runs(), (QStringList { "run fail", "arg fail", "run fail", "arg fail" }));
    // The step whose preparation failed is still cleaned up.
    EXPECT_EQ(hookLog,
        (QStringList { "prepare unprepared temp", "cleanup unprepared", "prepare optional temp", "cleanup optional",
            "prepare required temp", "cleanup required" }));
}

TEST_F(ManagerParts, AStepProgramIsAnAbsolutePathANameOnThePathOrAPathInsideTheBuild)
{
    const auto runner = makeRunner({});
    QDir().mkpath(dir.filePath("cwd"));
    writeScript(dir.filePath("cwd/local.sh"), "#!/bin/sh\necho \"current directory\" >> \"" + dir.filePath("runs.txt") + "\"\n");
    const QString previous = QDir::currentPath();
    // The current directory belongs to the whole process, so it is put back after the loop. The
    // checks inside the loop are non-fatal and cannot skip that.
    QDir::setCurrent(dir.filePath("cwd"));
    // The last row climbs five folders from root/apps/T/ch-0/1.0 and reaches record.sh, which
    // exists and is executable: it is refused for lying outside the build, not for being missing.
    const struct {
        const char* executable;
        bool ok;
    } rows[] = {
        { "bin/inside.sh", true },
        { "true", true },
        { "local.sh", false },
        { "./local.sh", false },
        { "../../../../../record.sh", false },
    };
    for (const auto& row : rows) {
        const QJsonObject command { { "executable", row.executable }, { "arguments", QJsonArray { row.executable } } };
        const Result<void> result
            = runner->apply(installed({ QJsonObject { { "id", "s" }, { "commands", QJsonArray { command } } } }), nullptr);
        EXPECT_EQ(result.ok, row.ok) << row.executable << " " << result.error.toStdString();
    }
    QDir::setCurrent(previous);
    // "true" succeeds without output, and a refused program that had started would have added a
    // line of its own.
    EXPECT_EQ(runs(), QStringList { "inside bin/inside.sh" });
}

TEST_F(ManagerParts, TheHookFanOutCallsEveryHandlerAndJoinsTheFailures)
{
    QStringList hookLog;
    QMutex mutex;
    std::vector<std::unique_ptr<RecordingHandler>> handlers;
    QList<ApplicationHandler*> list;
    for (int i = 1; i <= 5; ++i) {
        handlers.push_back(std::make_unique<RecordingHandler>(QString::number(i), &hookLog, &mutex));
        // The list holds plain pointers; the vector owns the handlers, and their addresses stay
        // the same when it grows.
        list << handlers.back().get();
    }
    // Names start at 1 and indexes at 0, so these are the handlers "2" and "4".
    handlers[1]->failure = "second failed";
    handlers[3]->failure = "fourth failed";
    const LocalFeedItem item = installed({});
    const auto hook = [&item](ApplicationHandler* handler) { return handler->onApplicationInstalled(item); };

    EXPECT_TRUE(ToolActionContext::notifyHandlers({}, hook).ok);
    const Result<void> joined = ToolActionContext::notifyHandlers(list, hook);
    EXPECT_FALSE(joined.ok);
    // A separator follows each failure, the last one included. The five log lines below show that
    // a failure does not stop the handlers after it.
    EXPECT_EQ(joined.error, "second failed; fourth failed; ");
    EXPECT_EQ(hookLog.size(), 5);
    EXPECT_EQ(hookLog.first(), "1 installed T ch-0");
    EXPECT_EQ(hookLog.last(), "5 installed T ch-0");
}

} // namespace
