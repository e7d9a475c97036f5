/*
 * Checks how a CommandLine turns an argument list into options. Tables of arguments are run in
 * process and compared through the getters, with a log capture counting the warnings, while help
 * and version, which end the process, are tested by running the built program and looking at its
 * output and exit code. Expected results start from a default Parsed, and a small function changes
 * the fields that a row's arguments touch. So each row also checks that its arguments leave the
 * other options at their defaults.
 */
#include "foundation/CommandLine.h"

#include "LogCapture.h"
#include "foundation/Build.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include <cmath>

namespace {

// The initial values are the results for an empty argument list: the first row of the table
// compares them as they are. Logging is the one switch that starts out true, because its option
// turns it off.
struct Parsed {
    bool debug = false;
    bool logging = true;
    bool minimize = false;
    bool updateFailed = false;
    bool windowMode = false;
    bool uninstall = false;
    bool install = false;
    bool integrate = false;
    bool dumpFeed = false;
    bool headless = false;
    QString installTarget;
    QString logPath;
    double dpi = -1.0; // getDPIOverride(-1.0)
    // -1 means that no usable id was given. 0 is a usable one: "--wait-for-pid 0" gives 0 without
    // a warning, while -5 and abc give -1 and a warning.
    qint64 pid = -1;
    int port = -1;
    // Counts messages, not rejected options: "-debug" leaves four unknown letters but logs one
    // warning.
    int warnings = 0;
};

struct Case {
    const char* name;
    QStringList arguments;
    Parsed expected;
};

Parsed with(std::function<void(Parsed&)> change)
{
    Parsed parsed;
    change(parsed);
    return parsed;
}

// Gives the program's standard output. A crash is reported as exit code -1, since exitCode() means
// nothing after one.
QByteArray runProgram(const QStringList& arguments, int* exitCode)
{
    QProcess program;
    // AMBREL_PROGRAM must expand to a string literal, because QStringLiteral takes nothing else.
    program.start(QStringLiteral(AMBREL_PROGRAM), arguments);
    program.waitForFinished(60000);
    *exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    return program.readAllStandardOutput();
}

} // namespace

TEST(CommandLine, ParsesEveryOptionWithItsDefaultsAndConversions)
{
    const std::vector<Case> cases {
        { "no arguments", {}, Parsed() },
        { "no-log", { "--no-log" }, with([](Parsed& p) { p.logging = false; }) },
        { "short debug", { "-d" }, with([](Parsed& p) { p.debug = true; }) },
        { "long debug", { "--debug" }, with([](Parsed& p) { p.debug = true; }) },
        { "debug with one dash splits into letters", { "-debug" }, with([](Parsed& p) {
             // After a single dash each letter is an option of its own: d is known and sets debug,
             // while e, b, u and g are unknown and share one warning.
             p.debug = true;
             p.warnings = 1;
         }) },
        { "switches",
            { "--minimize", "--update-failed", "--window-mode", "--uninstall", "--install", "--integrate-into-system",
                "--internal-dump-feed", "--internal-headless" },
            with([](Parsed& p) {
                p.minimize = p.updateFailed = p.windowMode = p.uninstall = p.install = p.integrate = p.dumpFeed = p.headless = true;
            }) },
        { "paths", { "--install-target", "/opt/t", "--log-path=/tmp/l" }, with([](Parsed& p) {
             // A value may be the next argument or follow an equals sign; this row uses both
             // forms.
             p.installTarget = "/opt/t";
             p.logPath = "/tmp/l";
         }) },
        { "last value wins", { "--log-path=/a", "--log-path=/b" }, with([](Parsed& p) { p.logPath = "/b"; }) },
        { "dpi 1.5", { "--dpi=1.5" }, with([](Parsed& p) { p.dpi = 1.5; }) },
        { "dpi 0 is ignored", { "--dpi=0" }, Parsed() },
        { "dpi -2 is ignored", { "--dpi=-2" }, Parsed() },
        { "dpi not a number", { "--dpi=big" }, Parsed() },
        { "dpi empty", { "--dpi=" }, Parsed() },
        { "pid 1234", { "--wait-for-pid=1234" }, with([](Parsed& p) { p.pid = 1234; }) },
        { "pid 0", { "--wait-for-pid", "0" }, with([](Parsed& p) { p.pid = 0; }) },
        { "pid negative", { "--wait-for-pid=-5" }, with([](Parsed& p) { p.warnings = 1; }) },
        { "pid not a number", { "--wait-for-pid=abc" }, with([](Parsed& p) { p.warnings = 1; }) },
        { "port with blanks", { "--ws-port= 8080 " }, with([](Parsed& p) { p.port = 8080; }) },
        { "port not a number", { "--ws-port=x1" }, Parsed() },
        { "obsolete and unstored options", { "--update-channel", "eap", "--update-successful" }, Parsed() },
        { "unknown option", { "--frobnicate", "halvorn://x" }, with([](Parsed& p) { p.warnings = 1; }) },
        { "missing value", { "--install-target" }, Parsed() },
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must exist before the CommandLine, whose constructor logs the warnings. One for each row
        // keeps the counts apart.
        LogCapture log;
        // The list begins with the program's name, as argv does, so the options under test start
        // at the second entry.
        const CommandLine line(QStringList { "halvorn-ambrel" } + c.arguments);
        const Parsed& e = c.expected;
        EXPECT_EQ(line.isDebug(), e.debug);
        EXPECT_EQ(line.isLoggingEnabled(), e.logging);
        EXPECT_EQ(line.isMinimize(), e.minimize);
        EXPECT_EQ(line.isUpdateFailed(), e.updateFailed);
        EXPECT_EQ(line.isWindowMode(), e.windowMode);
        EXPECT_EQ(line.isUninstallMode(), e.uninstall);
        EXPECT_EQ(line.isInstallMode(), e.install);
        EXPECT_EQ(line.isIntegrateIntoSystem(), e.integrate);
        EXPECT_EQ(line.isInternalDumpFeed(), e.dumpFeed);
        EXPECT_EQ(line.isInternalHeadless(), e.headless);
        EXPECT_EQ(line.getInstallTarget(), e.installTarget);
        EXPECT_EQ(line.getLogPath(), e.logPath);
        // The fallback equals the initial value in Parsed, so an ignored factor shows as -1. For
        // "--dpi=-2" this tells refusal from storage: a stored factor would come back as -2.
        EXPECT_EQ(line.getDPIOverride(-1.0), e.dpi);
        EXPECT_EQ(line.getWaitForPid(), e.pid);
        EXPECT_EQ(line.getInternalWebSocketPort(), e.port);
        EXPECT_EQ(log.messagesOf(QtWarningMsg).size(), e.warnings) << log.messages().join('\n').toStdString();
    }
}

// What a start hands on to the process that continues in its place: the
// options of how the program runs, not those of what this start is for.
TEST(CommandLine, PassesOnTheUsersOptionsOnly)
{
    const struct {
        const char* name;
        QStringList arguments;
        // The options come out in an order of their own: --no-log, given first, ends up last.
        // Short forms become long ones, and --log-path=/var/l becomes two entries. A relative path
        // is made absolute against the current folder, so it names the same place for a process
        // running elsewhere; an empty one stays empty.
        QStringList passedOn;
    } cases[] = {
        { "none", {}, {} },
        { "every one, in long forms", { "--no-log", "-d", "--dpi", "1.5", "--window-mode", "--log-path=/var/l", "--minimize" },
            { "--minimize", "--debug", "--window-mode", "--dpi", "1.5", "--log-path", "/var/l", "--no-log" } },
        { "a relative log path", { "--log-path", "logs" }, { "--log-path", QDir::current().absoluteFilePath("logs") } },
        { "an empty log path", { "--log-path=" }, { "--log-path", "" } },
        { "those of this start alone",
            { "--install", "--install-target", "/opt/t", "--wait-for-pid=5", "--update-failed", "--update-successful", "--uninstall",
                "--integrate-into-system", "--internal-dump-feed", "--internal-headless", "--ws-port=1", "--update-channel", "eap",
                "halvorn://t/o" },
            {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CommandLine(QStringList { "halvorn-ambrel" } + c.arguments).getOptionsToPassOn(), c.passedOn);
    }
}

// Compares the exact texts and their order: unknown options are reported together and ahead of the
// process id, and the known letter d is missing from the list.
TEST(CommandLine, WarnsAboutUnknownOptionsAndBadProcessIds)
{
    LogCapture log;
    // A temporary is enough, since the constructor logs both warnings without a getter being
    // called.
    CommandLine(QStringList { "halvorn-ambrel", "-debug", "--wait-for-pid=-5" });
    EXPECT_EQ(log.messagesOf(QtWarningMsg),
        QStringList({ R"(Unknown command-line options: ("e", "b", "u", "g"))",
            R"(Unable to convert --wait-for-pid argument "-5"  to unsigned integer)" }));
}

// The caller's default counts where no factor was stored: "--dpi=0" is refused and gives 2.0,
// while 1.5 is stored and wins over it.
TEST(CommandLine, DpiOverrideKeepsAStoredFactorWhateverTheDefault)
{
    EXPECT_EQ(CommandLine({ "p", "--dpi=1.5" }).getDPIOverride(2.0), 1.5);
    EXPECT_EQ(CommandLine({ "p", "--dpi=0" }).getDPIOverride(2.0), 2.0);
    EXPECT_EQ(CommandLine({ "p" }).getDPIOverride(3.0), 3.0);
    // "nan" is kept as a factor and does not fall back to 2.0. It needs isnan, because NaN is
    // unequal even to itself.
    EXPECT_TRUE(std::isnan(CommandLine({ "p", "--dpi=nan" }).getDPIOverride(2.0)));
}

TEST(CommandLine, RecognisesOptionsAmongSecondInstanceArguments)
{
    const CommandLine line({ "halvorn-ambrel" });
    // The name is matched with two dashes, or with none, and its case counts. A single dash goes
    // with a one-letter name, so "-d" is known and "-debug" is not. The built-in version and help
    // options are not recognised here.
    const std::vector<std::pair<const char*, bool>> hasOption {
        { "-d", true },
        { "--d", true },
        { "--debug", true },
        { "--install-target", true },
        { "install", true },
        { "--ws-port", true },
        { "-debug", false },
        { "--version", false },
        { "-v", false },
        { "--help", false },
        { "--Install", false },
        { "halvorn://x", false },
    };
    for (const auto& [argument, expected] : hasOption)
        EXPECT_EQ(line.hasOption(argument), expected) << argument;

    // A leading dash is what makes an argument a possible option, known or not; the dash inside
    // this address does not count.
    EXPECT_FALSE(line.canBeOption("halvorn://install?x=-1"));
    EXPECT_TRUE(line.canBeOption("-"));
    EXPECT_TRUE(line.canBeOption("--anything"));
}

// The --install beside --help must not keep the program from printing its help and exiting with 0.
TEST(CommandLine, HelpListsOnlyTheVisibleOptionsAndExits)
{
    int exitCode = -1;
    const QString help = QString::fromUtf8(runProgram({ "--help", "--install" }, &exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(help.contains("Halvorn Desktop Applications Launcher")) << help.toStdString();
    const QStringList shown { "--version", "--help", "--minimize", "--window-mode", "--dpi <dpi>", "--log-path <path>", "--no-log" };
    // Each option must stand after the one before it, so the loop checks order and presence
    // together. A missing option gives -1, which is not greater even than this starting value.
    int previous = -1;
    for (const QString& option : shown) {
        const int at = help.indexOf(option);
        EXPECT_GT(at, previous) << option.toStdString() << "\n" << help.toStdString();
        previous = at;
    }
    // Searched without dashes, so the descriptions of the visible options must not use these words
    // in lower case either.
    for (const char* hidden : { "install", "debug", "wait-for-pid", "update-channel", "ws-port", "internal" })
        EXPECT_FALSE(help.contains(hidden)) << hidden;
}

// --help comes first in the arguments, yet the output must be the version line and nothing else,
// as the whole text is compared.
TEST(CommandLine, VersionWinsOverHelp)
{
    int exitCode = -1;
    EXPECT_EQ(runProgram({ "--help", "--version" }, &exitCode), (Build::ApplicationName + " " + Build::Version + "\n").toUtf8());
    EXPECT_EQ(exitCode, 0);
}
