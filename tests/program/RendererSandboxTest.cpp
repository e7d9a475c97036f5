/*
 * Checks from outside whether the engine's renderers are sandboxed, by reading the command lines
 * of the program's descendants and the program's log. One test, itself run as root, starts the
 * program as an ordinary user and expects no renderer with the switch that turns the sandbox off.
 * The other starts it as root and expects the log to give the reason for running without a
 * sandbox. Both skip when the test does not run as root.
 */
#include "ProcessTree.h"
#include "ProgramRun.h"

#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QString PAGE_LOADED = QStringLiteral("OnBeforeBrowse url= qrc://ui/");
constexpr uid_t ORDINARY_USER = 65534;

// The engine's renderer processes among the descendants of a process.
QList<QByteArray> rendererCommandLines(qint64 root)
{
    QList<QByteArray> lines;
    for (const qint64 pid : descendantsOf(root).keys()) {
        const QByteArray line = commandLineOf(pid);
        if (line.contains("--type=renderer"))
            lines << line;
    }
    return lines;
}

// Gives the folder and everything below it to the user, and stops at the first failure. Hidden
// entries are included because the X authority file is one, and lchown changes a link itself
// instead of the file it points to.
bool ownTree(const QString& path, uid_t user)
{
    if (chown(QFile::encodeName(path).constData(), user, user) != 0)
        return false;
    QDirIterator entries(path, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        if (lchown(QFile::encodeName(entries.next()).constData(), user, user) != 0)
            return false;
    }
    return true;
}

// Whether a process still runs (a zombie has ended).
bool running(qint64 pid)
{
    const QByteArray stat = readTextFile(QStringLiteral("/proc/%1/stat").arg(pid)).toLatin1();
    // The process name stands in parentheses and may itself contain spaces or a parenthesis, so
    // the last one is searched. In "42 (sh) Z 1" it is at index 6 and the state at index 8. Empty
    // text gives -1, which counts as ended.
    const int nameEnd = stat.lastIndexOf(')');
    return nameEnd > 0 && stat.size() > nameEnd + 2 && stat.at(nameEnd + 2) != 'Z';
}

// The session bus runner ends on SIGTERM without passing the signal on, so
// the program and the engine's processes get it themselves; whatever of
// them outlives the wait is killed, so that nothing of the run stays behind.
void endWithItsDescendants(QProcess& runner)
{
    // The list is taken before any signal: once the runner has ended, its orphans are no longer
    // found below it.
    const QList<qint64> tree = descendantsOf(runner.processId()).keys();
    for (const qint64 pid : tree)
        kill(static_cast<pid_t>(pid), SIGTERM);
    runner.terminate();
    const bool ended = runner.waitForFinished(20000) && waitUntil([&] { return std::none_of(tree.begin(), tree.end(), running); }, 20000);
    if (ended)
        return;
    for (const qint64 pid : tree) {
        if (running(pid))
            kill(static_cast<pid_t>(pid), SIGKILL);
    }
    // Waiting after the kill lets QProcess collect the runner's exit before the object goes away.
    runner.kill();
    runner.waitForFinished(10000);
}

} // namespace

TEST(RendererSandbox, AnOrdinaryUsersRenderersRunSandboxed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "starting the program as another user needs root";
    const QStringList asUser { "--reuid=" + QString::number(ORDINARY_USER), "--regid=" + QString::number(ORDINARY_USER), "--clear-groups" };
    // Tries, as the same user, to create user, process and network namespaces. Any result but 0
    // skips the test, also the -2 that execute returns when setpriv cannot be started.
    if (QProcess::execute("setpriv", asUser + QStringList { "unshare", "-U", "-p", "-n", "-f", "true" }) != 0)
        GTEST_SKIP() << "this kernel gives ordinary users no namespaces, so the engine cannot sandbox";

    QTemporaryDir home;
    QProcessEnvironment environment = privateHomeEnvironment(home.path());
    // With this variable set the engine could run without its sandbox, and the test would measure
    // the setting and not the program.
    environment.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    // The user gets a session bus of its own, and may use the X server.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (environment.contains(QStringLiteral("XAUTHORITY"))) {
        // The original file may be readable by its owner only, so the user gets a copy in the
        // home.
        const QString authority = home.filePath(QStringLiteral(".Xauthority"));
        ASSERT_TRUE(QFile::copy(environment.value(QStringLiteral("XAUTHORITY")), authority));
        environment.insert(QStringLiteral("XAUTHORITY"), authority);
    }
    const QString logs = home.filePath(QStringLiteral("logs"));
    ASSERT_TRUE(QDir().mkpath(logs));
    // Comes after the copy and the log folder are made, since root creates both and the user must
    // be able to read and write them.
    ASSERT_TRUE(ownTree(home.path(), ORDINARY_USER));

    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start("setpriv", asUser + QStringList { "dbus-run-session", "--", QStringLiteral(AMBREL_PROGRAM), "--log-path", logs });
    ASSERT_TRUE(program.waitForStarted());
    const QString log = logs + QStringLiteral("/log.txt");
    // An early exit of the program also ends the wait, so the log is read once more to tell a
    // loaded page from an exit.
    const bool loaded
        = waitUntil([&] { return readTextFile(log).contains(PAGE_LOADED) || program.state() == QProcess::NotRunning; }, 120000)
        && readTextFile(log).contains(PAGE_LOADED);
    QList<QByteArray> renderers;
    // The condition stores what it finds, because the command lines can be read only while the
    // renderers still run.
    if (loaded)
        waitUntil([&] { return !(renderers = rendererCommandLines(program.processId())).isEmpty(); }, 60000);
    // Runs before the assertions, since a failed ASSERT leaves the test at once and would leave
    // the processes behind.
    endWithItsDescendants(program);
    ASSERT_TRUE(loaded) << readTextFile(log).right(4000).toStdString() << program.readAll().right(4000).toStdString();

    EXPECT_TRUE(readTextFile(log).contains(QLatin1String("The renderer sandbox is on"))) << readTextFile(log).right(4000).toStdString();
    ASSERT_FALSE(renderers.isEmpty());
    for (const QByteArray& line : renderers)
        EXPECT_FALSE(line.contains("--no-sandbox")) << line.toStdString();
}

TEST(RendererSandbox, AsRootTheProgramStartsAndSaysWhyTheSandboxIsOff)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "runs as root only";
    QTemporaryDir home;
    ProgramRun program(home.path());
    // Without the variable, the program has to decide by itself to turn the sandbox off, and the
    // log line shows its reason.
    program.environment().remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    program.start();
    ASSERT_TRUE(program.waitForLog(PAGE_LOADED, 120000)) << program.diagnostics().toStdString();
    EXPECT_TRUE(program.log().contains(QLatin1String("The renderer sandbox is off: the program runs as root")));
}
