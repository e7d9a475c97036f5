/*
 * Checks how an installed tool is started: the arguments it gets, the directory it runs in, where
 * its output is captured, which starts are refused and when it should run as administrator. Where
 * a start succeeds, a shell script of the demo build really runs, and its output is read back from
 * a file. Logging is set up before each test because the capture files are created in the log
 * folder. Refusals and run-as choices are tables of cases, each of which edits the item's JSON or
 * the channel settings before the call.
 */
#include "packages/ApplicationRunAction.h"

#include "foundation/Logging.h"
#include "inventory/ChannelSettingsManager.h"

#include "DemoBuildFixture.h"
#include "support/MessageRecorder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

namespace {

class ApplicationRunActionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(logs.isValid() && root.isValid());
        initialize_logging(false, logs.path());
    }
    // The message handler is shared by the whole process. Passing null restores Qt's default one,
    // so that later tests do not log into a folder that is deleted with this fixture.
    void TearDown() override { qInstallMessageHandler(nullptr); }

    // The optional function edits the entry used for the installation, so a test can change the
    // package before the item exists. A failed installation is recorded and yields a default item.
    LocalFeedItem demoBuild(const std::function<void(QJsonObject&)>& editEntry = {})
    {
        const auto items
            = installDemoBuilds(root.path(), QStringLiteral("pravik"), { QStringLiteral("1.0.1") }, QStringLiteral("ch-0"), editEntry);
        EXPECT_TRUE(items.ok) << qPrintable(items.error);
        return items.ok ? items.value.first() : LocalFeedItem();
    }

    // Sorted by name, so for a single start the stderr file comes first and the stdout file
    // second.
    QStringList capturedFiles() const { return QDir(logs.path()).entryList({ QStringLiteral("*-std*.txt") }, QDir::Files, QDir::Name); }

    // Gives an empty string when the file cannot be opened, so it can be polled while the tool is
    // still starting.
    QString captured(const QString& file) const
    {
        QFile f(QDir(logs.path()).filePath(file));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QTemporaryDir logs;
    QTemporaryDir root;
    ChannelSettingsManager channelSettings;
};

// An undefined value removes the key, whereas a null value would be stored as JSON null.
void setPackage(QJsonObject& entry, const QString& key, const QJsonValue& value)
{
    QJsonObject package = entry.value("package").toObject();
    if (value.isUndefined())
        package.remove(key);
    else
        package.insert(key, value);
    // toObject returned a copy, so the changed package has to be written back into the entry.
    entry.insert("package", package);
}

TEST_F(ApplicationRunActionTest, DetachedStartPassesPackageArgumentsThenTheAddress)
{
    // The package brings an argument of its own, which makes the order visible: arguments from the
    // feed first, the address last.
    const LocalFeedItem item = demoBuild([](QJsonObject& entry) { setPackage(entry, "arguments", QJsonArray { "--from-feed" }); });
    ApplicationRunAction action(item, &channelSettings);

    const Result<void> started = action.startActivateProtocol(QStringLiteral("halvorn://open?tool=pravik"));
    ASSERT_TRUE(started.ok) << qPrintable(started.error);

    const QStringList files = capturedFiles();
    ASSERT_EQ(files.size(), 2) << qPrintable(files.join(' '));
    // The expected shape is the tool's name, eight digits, six digits and the stream, each joined
    // by a hyphen.
    EXPECT_TRUE(QRegularExpression("^pravik-\\d{8}-\\d{6}-stderr\\.txt$").match(files[0]).hasMatch()) << qPrintable(files[0]);
    EXPECT_TRUE(QRegularExpression("^pravik-\\d{8}-\\d{6}-stdout\\.txt$").match(files[1]).hasMatch()) << qPrintable(files[1]);
    const QString expected = QStringLiteral("pravik 1.0.1 (build 1.0.1)\nargument: --from-feed\nargument: halvorn://open?tool=pravik\n");
    // A detached start returns while the script may still be running, so the output is polled
    // until it is complete.
    EXPECT_TRUE(waitUntil([&] { return captured(files[1]) == expected; })) << qPrintable(captured(files[1]));
}

TEST_F(ApplicationRunActionTest, WaitedStartRunsInTheCommandsDirectoryAndIgnoresTheRunAsChoice)
{
    // The command is changed at installation, before where.sh exists; the script is added to the
    // installed build afterwards.
    const LocalFeedItem item = demoBuild([](QJsonObject& entry) { setPackage(entry, "command", "bin/where.sh"); });
    QFile script(item.getInstallDir() + "/bin/where.sh");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Writes the directory the script runs in to the file named by its first argument. The -P
    // option resolves links, so the result is the physical path.
    script.write("#!/bin/sh\npwd -P > \"$1\"\n");
    // Closing flushes the text, and Linux refuses to execute a file that is still open for
    // writing.
    script.close();
    // A newly created file has no execute permission, and the start would fail without it.
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    ASSERT_TRUE(channelSettings.saveChannelSettings(item, QJsonObject { { "run_as_administrator", true } }).ok);

    ApplicationRunAction action(item, &channelSettings);
    const QString output = root.filePath("where.txt");
    // The script has ended when this call returns, so its output can be read without polling. The
    // channel asks for an administrator, yet this start succeeds.
    const Result<void> waited = action.start({ output }, true, true);
    ASSERT_TRUE(waited.ok) << qPrintable(waited.error);
    QFile written(output);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(written.readAll()).trimmed(), item.getInstallDir() + "/bin");

    // The same item and settings, started detached: here the channel's choice counts, and the
    // start is refused.
    const Result<void> detached = action.startActivateFrame();
    EXPECT_FALSE(detached.ok);
    EXPECT_EQ(detached.error, "Run As Administrator is not supported on non-Windows OS");
}

// One refused start. An empty editEntry leaves the demo entry as it is. The expected error is a
// function of the item because one message contains the install folder, which is known only at run
// time.
struct RefusedStart {
    const char* label;
    std::function<void(QJsonObject&)> editEntry;
    std::function<Result<void>(ApplicationRunAction&)> start;
    std::function<QString(const LocalFeedItem&)> expectedError;
};

TEST_F(ApplicationRunActionTest, RefusedStartsStartNothing)
{
    const auto frame = [](ApplicationRunAction& action) { return action.startActivateFrame(); };
    // Wraps a constant text as a function of the item. The inner lambda keeps just the pointer,
    // which stays valid because the texts are string literals.
    const auto fixed = [](const char* text) { return [text](const LocalFeedItem&) { return QString::fromUtf8(text); }; };
    const RefusedStart cases[] = {
        { "command climbing out", [](QJsonObject& e) { setPackage(e, "command", "../../outside.sh"); }, frame,
            fixed("Invalid executable path: Invalid symbols in path: ../../outside.sh") },
        { "absolute command", [](QJsonObject& e) { setPackage(e, "command", "/bin/true"); }, frame,
            fixed("Invalid executable path: Specified path is absolute, but expected relative path to install directory: /bin/true") },
        { "missing command file", [](QJsonObject& e) { setPackage(e, "command", "bin/gone.sh"); }, frame,
            [](const LocalFeedItem& item) { return "File is not found: " + item.getInstallDir() + "/bin/gone.sh"; } },
        { "tar.gz without command", [](QJsonObject& e) { setPackage(e, "command", QJsonValue::Undefined); }, frame,
            fixed("Package type tar.gz is unknown") },
        { "run without command",
            [](QJsonObject& e) {
                // With no command the package type decides the error: tar.gz is reported as
                // unknown, while run and dmg are refused because of the operating system. These
                // texts are therefore the ones for Linux.
                setPackage(e, "command", QJsonValue::Undefined);
                setPackage(e, "type", "run");
            },
            frame, fixed("Only Windows is supported for 'run' package type") },
        { "dmg without command",
            [](QJsonObject& e) {
                setPackage(e, "command", QJsonValue::Undefined);
                setPackage(e, "type", "dmg");
            },
            frame, fixed("Only Mac OS is supported for 'dmg' package") },
        { "missing project", {}, [](ApplicationRunAction& a) { return a.startActivateProject("/nonexistent/project"); },
            fixed("Project not found: /nonexistent/project") },
        { "relative project", {}, [](ApplicationRunAction& a) { return a.startActivateProject("--help"); },
            fixed("Project path is not absolute: --help") },
        { "option as address", {}, [](ApplicationRunAction& a) { return a.startActivateProtocol("--help"); },
            fixed("Will not pass an address of scheme '' to a tool") },
        { "file address", {}, [](ApplicationRunAction& a) { return a.startActivateProtocol("file:///etc/passwd"); },
            fixed("Will not pass an address of scheme 'file' to a tool") },
    };
    const LocalFeedItem base = demoBuild();
    for (const RefusedStart& c : cases) {
        SCOPED_TRACE(c.label);
        QJsonObject entry = base.toJson(false);
        // Calling an empty std::function throws, so cases without an edit have to be skipped here.
        if (c.editEntry)
            c.editEntry(entry);
        // Each case gets a new item with the edited JSON on the same installed folder, so the
        // build is installed only once.
        const LocalFeedItem item = LocalFeedItem::localApplication(entry, base.getInstallDir(), base.getInstallDir(), "ch-0");
        ApplicationRunAction action(item, &channelSettings);
        MessageRecorder log;
        const Result<void> result = c.start(action);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.expectedError(item));
        // A start that goes through leaves two capture files. The log folder is shared by all
        // cases, so it has to stay empty up to the last one.
        EXPECT_TRUE(capturedFiles().isEmpty());
    }
}

TEST_F(ApplicationRunActionTest, UnknownPackageTypeIsLoggedWithThePackage)
{
    // Without a command, tar.gz is a type that cannot be run, which leads to the logged error.
    const LocalFeedItem item = demoBuild([](QJsonObject& e) { setPackage(e, "command", QJsonValue::Undefined); });
    MessageRecorder log;
    EXPECT_FALSE(ApplicationRunAction(item, &channelSettings).startActivateFrame().ok);
    const QStringList critical = log.messages(QtCriticalMsg);
    ASSERT_EQ(critical.size(), 1);
    EXPECT_TRUE(critical[0].startsWith("Cannot execute package: unknown package type to run. {")) << qPrintable(critical[0]);
    // The space after the colon is that of Qt's indented JSON; the compact form would not match.
    EXPECT_TRUE(critical[0].contains("\"type\": \"tar.gz\""));
}

// One decision. An empty itemChoice uses the item as it is, and an undefined channelChoice leaves
// the key out of the settings, which differs from storing null. With a null criticalLine the log
// is not checked.
struct RunAsCase {
    const char* label;
    std::optional<bool> itemChoice;
    QJsonValue channelChoice;
    Processes::RunAsMode expected;
    const char* criticalLine;
};

TEST_F(ApplicationRunActionTest, RunAsDecision)
{
    // A true on the item is enough. A false on the item does not settle the matter: with true in
    // the channel the result is still administrator. The text "true" is not converted to a bool,
    // so it counts as no choice and is logged.
    const RunAsCase cases[] = {
        { "nothing set", std::nullopt, QJsonValue::Undefined, Processes::RUN_AS_CURRENT_USER, nullptr },
        { "item says so", true, QJsonValue::Undefined, Processes::RUN_AS_ADMINISTRATOR, nullptr },
        { "item false, channel decides", false, true, Processes::RUN_AS_ADMINISTRATOR, nullptr },
        { "channel false", std::nullopt, false, Processes::RUN_AS_CURRENT_USER, nullptr },
        { "channel null", std::nullopt, QJsonValue::Null, Processes::RUN_AS_CURRENT_USER, nullptr },
        { "channel text", std::nullopt, "true", Processes::RUN_AS_CURRENT_USER,
            "Unable to load bool option run_as_administrator from channel " },
    };
    LocalFeedItem base = demoBuild();
    for (const RunAsCase& c : cases) {
        SCOPED_TRACE(c.label);
        const LocalFeedItem item = c.itemChoice.has_value() ? base.withRunAsAdministrator(*c.itemChoice) : base;
        QJsonObject settings;
        if (!c.channelChoice.isUndefined())
            settings.insert("run_as_administrator", c.channelChoice);
        // Settings are saved in every round, even empty ones, so that each case states its own
        // channel choice.
        ASSERT_TRUE(channelSettings.saveChannelSettings(item, settings).ok);
        MessageRecorder log;
        EXPECT_EQ(isRunAsAdministrator(&channelSettings, item), c.expected);
        if (c.criticalLine) {
            // The expected line is the text from the table followed by the channel's folder, so
            // the log tells which channel has the bad value.
            EXPECT_EQ(log.count(QtCriticalMsg, c.criticalLine + item.getChannel().getChannelDirectory()), 1);
        }
    }

    // A channel of a tool installed elsewhere has no settings: a normal start.
    const LocalFeedItem detected
        = LocalFeedItem::detectedApplication(base.toJson(false), base.getInstallDir(), "LOCAL-1.0.1", std::nullopt);
    MessageRecorder log;
    // Settings that cannot be loaded are logged as critical, but the decision still falls back to
    // the current user.
    EXPECT_EQ(isRunAsAdministrator(&channelSettings, detected), Processes::RUN_AS_CURRENT_USER);
    EXPECT_EQ(log.messages(QtCriticalMsg).filter("Unable to load channel settings: ").size(), 1);
}

} // namespace
