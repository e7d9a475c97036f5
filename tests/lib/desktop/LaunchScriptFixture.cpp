/*
 * Sets up the launch-script tests: a private home, settings with scripts switched on, and the
 * script writer with its resolvers over a model the test supplies. A test makes a tool on disk
 * with makeTool(), passes the items to the holder, lets the writer do its work and runs a script
 * with runScript() to see what reached the launcher. The resolvers and the writer are given
 * pointers to one another, so SetUp() makes them in a fixed order.
 */
#include "LaunchScriptFixture.h"

#include "desktop/SettingsSeams.h"
#include "inventory/LocalApplicationsHistory.h"
#include "support/PrivateHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QProcess>

// The copy is made while the lock is held, so the caller gets a model that setItems() cannot
// change under it.
ApplicationManagerModel FixedModelHolder::modelCopy()
{
    QMutexLocker locker(&m_mutex);
    return m_model;
}

void FixedModelHolder::setItems(const QList<LocalFeedItem>& items)
{
    QList<ApplicationManagerModelLocalEntry> entries;
    for (const LocalFeedItem& item : items) {
        ApplicationManagerModelLocalEntry entry(item);
        // An empty history makes the one build the channel's active item.
        LocalApplicationsHistory history(item.getChannel().getChannelDirectory() + QStringLiteral("/test-history.json"), {});
        entry.setRootFeedItem(history);
        entries << entry;
    }
    // The entries are built before the lock is taken, so readers wait for the assignment alone.
    QMutexLocker locker(&m_mutex);
    m_model = ApplicationManagerModel(entries, {}, {});
}

void LaunchScriptFixture::SetUp()
{
    ASSERT_TRUE(m_temp.isValid());
    m_home = m_temp.filePath(QStringLiteral("home"));
    usePrivateHome(m_home);
    m_toolsRoot = m_temp.filePath(QStringLiteral("Tools"));
    m_scripts = m_temp.filePath(QStringLiteral("scripts"));
    m_settings
        = std::make_unique<SettingsManager>(m_temp.filePath(QStringLiteral(".settings.json")), nullptr, desktopSettingsSeams(&m_secrets));
    // Goes through m_settings, so it cannot come before the manager is made.
    setScripts(true, m_scripts);
    m_names = std::make_unique<OSShellLaunchersScriptNameResolver>(&m_channelSettings);
    m_conflicts = std::make_unique<OSShellLauncherConflictsResolver>(&m_holder, m_names.get());
    m_launchers = std::make_unique<OSShellLaunchers>(m_settings.get(), m_names.get(), m_conflicts.get());
}

void LaunchScriptFixture::setScripts(bool enabled, const QString& folder)
{
    QJsonObject scripts { { "enabled", enabled } };
    if (!folder.isEmpty())
        scripts.insert(QStringLiteral("location"), folder);
    ASSERT_TRUE(m_settings->saveSettings(QJsonObject { { "shell_scripts", scripts } }).ok);
}

LocalFeedItem LaunchScriptFixture::makeTool(const ScriptTool& tool) const
{
    QJsonObject entry {
        { "id", tool.id },
        { "version", "2026.1" },
        { "build", "261.1200.7" },
        { "name", "Tool " + tool.id },
        { "quality", QJsonObject { { "name", "Release" }, { "order_value", 100 } } },
        { "package", QJsonObject { { "type", "tar.gz" }, { "command", tool.command } } },
    };
    // A dash leaves out the platform data altogether, a null name leaves out just the script name,
    // and an empty but non-null name is written as it is.
    if (tool.scriptName != QLatin1String("-")) {
        QJsonObject platform { { "startup_wm_class", "halvorn-" + tool.id } };
        if (!tool.scriptName.isNull())
            platform.insert(QStringLiteral("shell_script_name"), tool.scriptName);
        entry.insert(QStringLiteral("ostrand_platform"), platform);
    }
    const QString root = tool.root.isEmpty() ? m_toolsRoot : tool.root;
    const QString installDir = root + QLatin1Char('/') + tool.id + QLatin1Char('/') + tool.channelId + QStringLiteral("/261.1200.7");
    EXPECT_TRUE(QDir().mkpath(installDir));
    // A command that is absolute or climbs out with .. gets no launcher, so nothing is written
    // outside the install folder.
    if (!tool.command.contains(QLatin1String("..")) && !tool.command.startsWith(QLatin1Char('/')))
        writeFile(installDir + QLatin1Char('/') + tool.command,
            "#!/bin/sh\nprintf '%s\\n' \"$0\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
    QFile::setPermissions(installDir + QLatin1Char('/') + tool.command, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (tool.detected)
        return LocalFeedItem::detectedApplication(entry, installDir, tool.channelId, std::nullopt);
    return LocalFeedItem::localApplication(entry, installDir, installDir, tool.channelId);
}

void LaunchScriptFixture::setChannelSetting(const LocalFeedItem& item, const QByteArray& settingsText) const
{
    writeFile(ChannelSettingsManager::getSettingsFile(item.getChannel()), settingsText);
}

QString LaunchScriptFixture::runScript(const QString& script, const QStringList& arguments) const
{
    const QString work = m_temp.filePath(QStringLiteral("work"));
    QDir().mkpath(work);
    QProcess shell;
    shell.setWorkingDirectory(work);
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.start(QStringLiteral("/bin/sh"), QStringList { script } + arguments);
    // False also when the shell could not be started, so both cases give the same text.
    if (!shell.waitForFinished(30000))
        return QStringLiteral("did not finish");
    const QString output = QString::fromUtf8(shell.readAll());
    // A failing script is told by the end of its output: a text x and status 3 give xexit code 3.
    return shell.exitCode() == 0 ? output : output + QStringLiteral("exit code %1").arg(shell.exitCode());
}
