/*
 * Runs the whole path from a settings change to a working launcher script. The settings store is
 * rebuilt once PATH holds the bin folder, scripts are enabled, and the script writer is hooked in
 * before the manager starts. Installing the demo tool must then leave an executable script, which
 * is run with awkward arguments to see that they reach the tool unchanged.
 */
#include "desktop/SettingsSeams.h"
#include "support/ManagerWorld.h"
#include "support/TestFiles.h"

#include "desktop/OSShellLauncherConflictsResolver.h"
#include "desktop/OSShellLaunchers.h"
#include "desktop/OSShellLaunchersScriptNameResolver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

const QString NEWEST = QStringLiteral("261.2300.15");

} // namespace

// The manager's stack with the real script writer as its first hook, scripts
// switched on, and the home's "bin" on PATH as the default script folder.
TEST(ToolLaunchScript, InstallingADemoToolWritesAScriptThatStartsItsLauncher)
{
    ManagerWorld world;
    const QString bin = world.dir.filePath("home/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    world.environment.set("PATH", bin.toUtf8() + ':' + qgetenv("PATH"));
    // The default folder is chosen when the settings store starts.
    world.settings
        = std::make_unique<SettingsManager>(world.dir.filePath("settings/.settings.json"), nullptr, desktopSettingsSeams(&world.secrets));
    // While scripts are off there is no folder to report; enabling them without a location brings
    // up the default one.
    ASSERT_EQ(world.settings->getShellLinksFolderOrDefault().value_or("(none)"), "(none)");
    ASSERT_TRUE(world.settings->saveSettings(QJsonObject { { "shell_scripts", QJsonObject { { "enabled", true } } } }).ok);
    ASSERT_EQ(world.settings->getShellLinksFolderOrDefault().value_or("(none)"), bin);

    OSShellLaunchersScriptNameResolver names(&world.channelSettingsManager);
    OSShellLauncherConflictsResolver conflicts(&world.holder, &names);
    OSShellLaunchers launchers(world.settings.get(), &names, &conflicts);
    world.firstHandlers = { &launchers };
    const Result<void> started = world.start();
    ASSERT_TRUE(started.ok) << started.error.toStdString();

    ASSERT_TRUE(world.installTool("demo-ide", NEWEST));
    const QString script = bin + "/demo-ide";
    // Qt keeps owner and current user in separate digits, so 0x7755 is the usual 755 with its
    // first digit doubled.
    EXPECT_EQ(QFileInfo(script).permissions() & 0x7777, QFile::Permissions(0x7755));
    EXPECT_EQ(readFile(world.channelDir("demo-ide", "ch-0") + "/.shellLink"), script.toUtf8());

    QProcess shell;
    shell.setWorkingDirectory(world.dir.path());
    // QProcess passes the arguments without a shell parsing them, so a split, an expanded $x or a
    // globbed * could come only from the script's own quoting.
    shell.start("/bin/sh", { script, "a \"b c\"", "$x", "*" });
    ASSERT_TRUE(shell.waitForFinished(30000));
    EXPECT_EQ(shell.exitCode(), 0);
    const QString output = QString::fromUtf8(shell.readAllStandardOutput());
    EXPECT_TRUE(output.contains("argument: a \"b c\"\nargument: $x\nargument: *\n")) << output.toStdString();
}
