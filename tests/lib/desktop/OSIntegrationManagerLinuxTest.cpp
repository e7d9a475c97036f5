/*
 * Runs the Linux desktop integration against a private home and small recording scripts that take
 * the place of the desktop's programs. A started script appends its name and arguments to one log,
 * which the tests read back with takeStarts(); since the starts are detached, that call waits for
 * the lines and then clears the log for the next check. APPIMAGE names the file the program runs
 * from, and so helps decide whether the manager acts as the installed copy, as a copy elsewhere or
 * as a fresh download. Home, APPIMAGE and PATH have to be set before the call under test.
 */
#include "ToolEntryFixture.h"

#include "desktop/OSIntegrationManagerLinux.h"
#include "desktop/SettingsSeams.h"
#include "foundation/Build.h"
#include "foundation/CommandLine.h"
#include "foundation/DesktopUtils.h"
#include "foundation/SettingsManager.h"
#include "support/InMemorySecretStore.h"
#include "support/MessageRecorder.h"
#include "support/PrivateHome.h"
#include "support/RecordingScript.h"
#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

const QString ENTRY = QStringLiteral("halvorn-ambrel.desktop");

// The Linux manager with its self-install seams recorded: a rename can be
// made to fail, and the message box only records its texts.
class SeamedIntegration : public OSIntegrationManagerLinux {
public:
    using OSIntegrationManagerLinux::OSIntegrationManagerLinux;

    bool failRename = false;
    QStringList dialogs;

protected:
    // With failRename set the call fails before it touches a file, as a rename refused by the
    // system would.
    bool replaceFile(const QString& from, const QString& to) override
    {
        return !failRename && OSIntegrationManagerLinux::replaceFile(from, to);
    }
    void showCriticalMessage(const QString& title, const QString& text) override { dialogs << title + QStringLiteral(" | ") + text; }
};

// A private home, recording stubs of the desktop's programs on PATH, and the
// APPIMAGE a start names.
class OSIntegrationManagerLinuxTest : public ToolEntryFixture {
protected:
    void SetUp() override
    {
        ToolEntryFixture::SetUp();
        m_stubFolder = m_temp.filePath(QStringLiteral("stub-bin"));
        m_startsLog = m_temp.filePath(QStringLiteral("starts.txt"));
        writeStub(QStringLiteral("xdg-mime"));
        writeStub(QStringLiteral("xdg-open"));
    }

    // A program that appends its name and arguments ("name [a] [b]") to the
    // starts log, using only shell built-ins.
    void writeStub(const QString& name, const QString& label = QString()) const
    {
        writeScript(m_stubFolder + QLatin1Char('/') + name, label.isEmpty() ? name : label);
    }

    void writeScript(const QString& path, const QString& label) const { ASSERT_TRUE(writeRecordingScript(path, label, m_startsLog)); }

    // A recording script as the installed copy in bin, named by APPIMAGE.
    QString placeInstalledCopy(const OSIntegrationManager& manager)
    {
        // Named after the program and not after the test executable, so this is a different file
        // from installedCopy().
        const QString installed = manager.getBinDir() + QStringLiteral("/halvorn-ambrel");
        writeScript(installed, QStringLiteral("installed"));
        m_environment.set("APPIMAGE", installed.toUtf8());
        return installed;
    }

    QStringList starts() const
    {
        // Only whole lines: a stub may be half-way through writing its line.
        const QByteArray text = readFile(m_startsLog);
        // With a log of a, newline, b the last newline is at 1 and the first two bytes are kept;
        // without a newline the index is -1 and nothing is kept.
        return QString::fromUtf8(text.left(text.lastIndexOf('\n') + 1)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Waits for the detached starts to be recorded, then clears the log.
    QStringList takeStarts(int expected) const
    {
        // A timeout is not reported here: the caller's comparison then fails on the shorter list.
        // Waiting stops at the expected number, but what is returned is the whole log, so extra
        // starts recorded by then show as well.
        waitUntil([&] { return starts().size() >= expected; }, 20000);
        const QStringList recorded = starts();
        QFile::remove(m_startsLog);
        return recorded;
    }

    // The entry paths below are built from m_home, so it must change together with the home the
    // manager sees; the tests call this before they make a manager.
    void useHome(const QString& folderName)
    {
        m_home = m_temp.filePath(folderName);
        usePrivateHome(m_home);
    }

    QString applicationsEntry() const { return m_home + QStringLiteral("/.local/share/applications/") + ENTRY; }
    QString autostartEntry() const { return m_home + QStringLiteral("/.config/autostart/") + ENTRY; }
    // Where the running executable's copy goes.
    static QString installedCopy(const OSIntegrationManager& manager)
    {
        return manager.getBinDir() + QLatin1Char('/') + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    }

    // The value as it stands in the file, still escaped; a missing key gives an empty string.
    static QString exec(const QString& entry) { return parseDesktopFile(entry).value.value(QStringLiteral("Exec")); }

    QString m_stubFolder;
    QString m_startsLog;
};

const QString PID = QString::number(QCoreApplication::applicationPid());

// How many programs the process tried to start while the recorder lived.
int startAttempts(const MessageRecorder& recorder)
{
    // Counts the log messages and not the lines of the recording scripts, so a start that failed
    // is counted too, and there is no need to wait for a process.
    return recorder.messages(QtInfoMsg).filter(QRegularExpression(QStringLiteral("^Executing "))).size();
}

} // namespace

TEST_F(OSIntegrationManagerLinuxTest, TheInstalledCopyWritesBothEntriesTheIconAndTheUrlScheme)
{
    struct Row {
        const char* what;
        QString home;
    };
    // The second home holds spaces, quotes, a dollar, a percent sign and backticks, which the Exec
    // line of a desktop entry has to quote or escape.
    const Row rows[] = {
        { "ordinary home", QStringLiteral("plain-home") },
        { "reserved characters", QStringLiteral("my home \"q\" $x %d `t`") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        useHome(row.home);
        const CommandLine commandLine({ QStringLiteral("halvorn-ambrel") });
        OSIntegrationManagerLinux manager(&commandLine, QString());
        const QString installed = placeInstalledCopy(manager);

        ASSERT_TRUE(manager.ensureOSIntegration(true).ok);

        for (const QString& entry : { applicationsEntry(), autostartEntry() }) {
            EXPECT_EQ(validate(entry), QString()) << entry.toStdString();
            const QMap<QString, QString> keys = parseDesktopFile(entry).value;
            EXPECT_EQ(keys.value("MimeType"), "x-scheme-handler/halvorn;");
            EXPECT_EQ(keys.value("StartupWMClass"), "halvorn-ambrel");
            EXPECT_EQ(keys.value("X-KDE-autostart-after"), "panel");
            EXPECT_EQ(unescapeValue(keys.value("Icon")), OSLinksLinux::iconFilename());
        }
        // Exec carries two layers: the escapes of a desktop entry value are undone first, then the
        // quoting of the command line. The path has to come out as one argument, spaces and all.
        EXPECT_EQ(execArguments(unescapeValue(exec(applicationsEntry()))), QStringList({ installed, "%u" }));
        EXPECT_EQ(execArguments(unescapeValue(exec(autostartEntry()))), QStringList({ installed, "--minimize" }));
        // A path without reserved characters is written bare, without quotes.
        if (row.home == QLatin1String("plain-home")) {
            EXPECT_EQ(exec(applicationsEntry()), installed + " %u");
        }
        EXPECT_TRUE(readFile(OSLinksLinux::iconFilename()).startsWith("<svg"));
        // Registered once, with the applications' entry that the desktop looks it up in.
        EXPECT_EQ(takeStarts(1), QStringList({ "xdg-mime [default] [halvorn-ambrel.desktop] [x-scheme-handler/halvorn]" }));
    }
}

// A copy outside bin (a build run where it was built) names itself in both
// entries, with the icon they name, so that the scheme it registers leads to
// an entry that exists.
TEST_F(OSIntegrationManagerLinuxTest, ACopyOutsideBinWritesBothEntriesForItselfAndDebugModeNoneAtAll)
{
    const QString elsewhere = m_temp.filePath(QStringLiteral("Downloads/halvorn-ambrel"));
    writeScript(elsewhere, QStringLiteral("elsewhere"));
    m_environment.set("APPIMAGE", elsewhere.toUtf8());
    const CommandLine debug({ QStringLiteral("halvorn-ambrel"), QStringLiteral("-d") });
    OSIntegrationManagerLinux debugManager(&debug, QString());
    // With bin in place this is no first start, so neither manager installs itself.
    QDir().mkpath(debugManager.getBinDir());

    // Debug mode counts as success though it writes nothing.
    ASSERT_TRUE(debugManager.ensureOSIntegration(true).ok);
    EXPECT_FALSE(QFileInfo::exists(autostartEntry()));
    EXPECT_FALSE(QFileInfo::exists(applicationsEntry()));

    const CommandLine commandLine({ QStringLiteral("halvorn-ambrel") });
    OSIntegrationManagerLinux manager(&commandLine, QString());
    ASSERT_TRUE(manager.ensureOSIntegration(true).ok);
    EXPECT_EQ(exec(applicationsEntry()), elsewhere + " %u");
    EXPECT_EQ(exec(autostartEntry()), elsewhere + " --minimize");
    EXPECT_EQ(unescapeValue(parseDesktopFile(autostartEntry()).value.value(QStringLiteral("Icon"))), OSLinksLinux::iconFilename());
    EXPECT_TRUE(readFile(OSLinksLinux::iconFilename()).startsWith("<svg"));
    // The log was not cleared after the debug start, so a registration made there would show as a
    // second line.
    EXPECT_EQ(takeStarts(1), QStringList({ "xdg-mime [default] [halvorn-ambrel.desktop] [x-scheme-handler/halvorn]" }));
}

TEST_F(OSIntegrationManagerLinuxTest, AFirstStartWithoutBinInstallsItselfAndHandsOver)
{
    const QString download = m_temp.filePath(QStringLiteral("Downloads/halvorn-ambrel.AppImage"));
    writeScript(download, QStringLiteral("copy"));
    m_environment.set("APPIMAGE", download.toUtf8());

    // Started after a failed update, the program does not install itself.
    const CommandLine afterFailure({ QStringLiteral("halvorn-ambrel"), QStringLiteral("--update-failed") });
    SeamedIntegration notInstalling(&afterFailure, QString());
    EXPECT_TRUE(notInstalling.ensureOSIntegration(false).ok);
    // A missing bin folder is what makes a start install itself, so it must still be missing for
    // the second half.
    EXPECT_FALSE(QFileInfo::exists(notInstalling.getBinDir()));
    // It runs where it is, and its entry names it there.
    EXPECT_EQ(exec(applicationsEntry()), download + " %u");
    EXPECT_EQ(takeStarts(1), QStringList({ "xdg-mime [default] [halvorn-ambrel.desktop] [x-scheme-handler/halvorn]" }));
    // Removed so that the check at the end shows what the installing start did, not what this one
    // left.
    QFile::remove(applicationsEntry());

    // The address it was started with (a sign-in's return) goes on to the
    // copy, and so do the user's options, a relative log folder as the same folder.
    const QString signInReturn = QStringLiteral("halvorn://ambrel/hva/auth?code=c0de&state=s1");
    const CommandLine commandLine({ QStringLiteral("halvorn-ambrel"), QStringLiteral("--minimize"), QStringLiteral("--log-path"),
        QStringLiteral("logs"), signInReturn });
    SeamedIntegration manager(&commandLine, QString());
    const Result<void> integrated = manager.ensureOSIntegration(true);
    // The hand-over comes back in the error text, although the install worked.
    EXPECT_EQ(integrated.error, "Ambrel app is installed to .local");
    EXPECT_EQ(readFile(installedCopy(manager)), readFile(download));
    // The copy first gets the id of this process to wait for and the word that the update
    // succeeded, then the user's own options, and the address last. The label copy shows that the
    // downloaded file's content was started.
    EXPECT_EQ(takeStarts(1),
        QStringList { "copy [--wait-for-pid] [" + PID + "] [--update-successful] [--minimize] [--log-path] ["
            + QDir::current().absoluteFilePath(QStringLiteral("logs")) + "] [" + signInReturn + "]" });
    EXPECT_FALSE(QFileInfo::exists(applicationsEntry()));
    EXPECT_TRUE(manager.dialogs.isEmpty());
}

TEST_F(OSIntegrationManagerLinuxTest, InstallModeReplacesTheCopyOrKeepsThePreviousOneAndSaysSo)
{
    struct Row {
        const char* what;
        bool staleTemporary;
        bool failRename;
        QString started;
        bool dialog;
    };
    // The label tells which file was started: new is the update, old the copy that was there
    // before. After a failed rename the old one is started with --update-failed, which, as the
    // test above shows, keeps a start from installing itself.
    const Row rows[] = {
        { "stale temporary file", true, false, "new [--wait-for-pid] [" + PID + "] [--update-successful]", false },
        { "rename fails", false, true, "old [--wait-for-pid] [" + PID + "] [--update-failed]", true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row has a home of its own, so the second does not meet the copy the first
        // installed.
        useHome(QString::fromLatin1(row.what));
        const QString update = m_temp.filePath(QStringLiteral("update/halvorn-ambrel.AppImage"));
        writeScript(update, QStringLiteral("new"));
        m_environment.set("APPIMAGE", update.toUtf8());
        InMemorySecretStore secrets;
        SettingsManager settings(m_home + QStringLiteral("/.settings.json"), nullptr, desktopSettingsSeams(&secrets));
        const CommandLine commandLine({ QStringLiteral("halvorn-ambrel"), QStringLiteral("--install") });
        SeamedIntegration manager(&commandLine, QString());
        manager.failRename = row.failRename;
        // The manager installs under the name of the running executable, so the previous copy has
        // to lie there.
        writeScript(installedCopy(manager), QStringLiteral("old"));
        const QByteArray previous = readFile(installedCopy(manager));
        if (row.staleTemporary) {
            // The name with .1 beside the copy is where the new file is put before it is renamed
            // into place, so a leftover there must not block the install.
            QFile stale(installedCopy(manager) + QStringLiteral(".1"));
            ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
            stale.write("left over");
        }

        // True in both rows: what differs is the program started, the option it gets and the
        // dialog.
        EXPECT_TRUE(manager.performStartupTasks(&settings));

        EXPECT_EQ(takeStarts(1), QStringList { row.started });
        // A failed replacement must leave the old file byte for byte, or there would be nothing to
        // go back to.
        EXPECT_EQ(readFile(installedCopy(manager)), row.failRename ? previous : readFile(update));
        EXPECT_EQ(manager.dialogs,
            row.dialog ? QStringList { "Halvorn Ambrel | Failed to install " + Build::ApplicationFullNameVersion
                + ". Please re-install Halvorn Ambrel manually" }
                       : QStringList());
        // The install itself reports success, so automatic updates stay on.
        EXPECT_TRUE(settings.getSettings().getAutoUpdateEnabled());
    }
}

TEST_F(OSIntegrationManagerLinuxTest, UninstallRunsFirstAndKeepsTheRegistrationAndBin)
{
    const CommandLine commandLine({ QStringLiteral("halvorn-ambrel") });
    OSIntegrationManagerLinux manager(&commandLine, QString());
    const QString installed = placeInstalledCopy(manager);
    ASSERT_TRUE(manager.ensureOSIntegration(true).ok);
    ASSERT_TRUE(QFileInfo::exists(applicationsEntry()) && QFileInfo::exists(autostartEntry()));
    takeStarts(2);

    InMemorySecretStore secrets;
    SettingsManager settings(m_home + QStringLiteral("/.settings.json"), nullptr, desktopSettingsSeams(&secrets));
    // Both options are given, and --uninstall wins.
    const CommandLine uninstall({ QStringLiteral("halvorn-ambrel"), QStringLiteral("--install"), QStringLiteral("--uninstall") });
    SeamedIntegration uninstalling(&uninstall, QString());
    EXPECT_TRUE(uninstalling.performStartupTasks(&settings));
    EXPECT_FALSE(QFileInfo::exists(applicationsEntry()));
    EXPECT_FALSE(QFileInfo::exists(autostartEntry()));
    // The two entries go, while the installed program and its icon stay.
    EXPECT_TRUE(QFileInfo::exists(installed));
    EXPECT_TRUE(QFileInfo::exists(OSLinksLinux::iconFilename()));
    // Nothing was installed or started.
    EXPECT_FALSE(QFileInfo::exists(installedCopy(uninstalling)));
    EXPECT_TRUE(starts().isEmpty());
}

TEST_F(OSIntegrationManagerLinuxTest, TheAutostartSettingWritesAndRemovesTheAutostartEntry)
{
    const CommandLine commandLine({ QStringLiteral("halvorn-ambrel") });
    // Declared before the settings, so it still exists when the connection below, which refers to
    // it, goes with them.
    OSIntegrationManagerLinux manager(&commandLine, QString());
    InMemorySecretStore secrets;
    SettingsManager settings(m_home + QStringLiteral("/.settings.json"), nullptr, desktopSettingsSeams(&secrets));
    // The queued call runs when the event loop does, not inside saveSettings(), so the results
    // below have to be waited for.
    QObject::connect(
        &settings, &SettingsManager::settingsChanged, &settings, [&] { manager.onSettingsChange(&settings); }, Qt::QueuedConnection);

    ASSERT_TRUE(settings.saveSettings(QJsonObject { { "autostart", true } }).ok);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(autostartEntry()); }));
    ASSERT_TRUE(settings.saveSettings(QJsonObject { { "autostart", false } }).ok);
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(autostartEntry()); }));
    // Switched on once more, to show that the removal does not stop a later write.
    ASSERT_TRUE(settings.saveSettings(QJsonObject { { "autostart", true } }).ok);
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(autostartEntry()); }));
    // value(1) is the first argument after the program; if there is none it gives an empty string
    // instead of reading out of range.
    EXPECT_EQ(execArguments(unescapeValue(exec(autostartEntry()))).value(1), "--minimize");
}

// Before the user accepts the agreement nothing brings the program back into
// the desktop: no menu entry with its URL scheme, no autostart entry, not at
// the start nor on a settings change. Accepted, all of it is written then.
TEST_F(OSIntegrationManagerLinuxTest, NoEntryNorUrlSchemeIsWrittenBeforeTheAgreementIsAccepted)
{
    const CommandLine commandLine({ QStringLiteral("halvorn-ambrel") });
    OSIntegrationManagerLinux manager(&commandLine, QString());
    placeInstalledCopy(manager);
    InMemorySecretStore secrets;
    SettingsManager settings(m_home + QStringLiteral("/.settings.json"), nullptr, desktopSettingsSeams(&secrets));
    // Autostart is on before the agreement, so the settings change would have an entry to write.
    ASSERT_TRUE(settings.saveSettings(QJsonObject { { "autostart", true } }).ok);

    manager.setConsentGiven(false);
    // The start still succeeds while it holds the entries back.
    ASSERT_TRUE(manager.ensureOSIntegration(true).ok);
    manager.onSettingsChange(&settings);
    EXPECT_FALSE(QFileInfo::exists(applicationsEntry()));
    EXPECT_FALSE(QFileInfo::exists(autostartEntry()));
    EXPECT_TRUE(starts().isEmpty()) << starts().join(' ').toStdString();

    // Makes up for the start and the settings change held back above, so neither has to be
    // repeated.
    manager.onConsentGiven(&settings);
    EXPECT_TRUE(QFileInfo::exists(applicationsEntry()));
    EXPECT_TRUE(QFileInfo::exists(autostartEntry()));
    EXPECT_EQ(takeStarts(1), QStringList({ "xdg-mime [default] [halvorn-ambrel.desktop] [x-scheme-handler/halvorn]" }));
    // Once is enough.
    manager.onConsentGiven(&settings);
    EXPECT_TRUE(starts().isEmpty());
}

TEST_F(OSIntegrationManagerLinuxTest, RevealingPathsGoesToNautilusOrToXdgOpenWithTheFolder)
{
    // PATH is the stub folder alone, so a nautilus of the machine is not found there and each row
    // decides whether there is one.
    m_environment.set("PATH", m_stubFolder.toUtf8());
    m_environment.set("LOCALAPPDATA", "/local");
    m_environment.unset("APPDATA");
    OSIntegrationManagerLinux manager(nullptr, m_home + QStringLiteral("/logs/ambrel.log"));
    const QString config = m_home + QStringLiteral("/.config");

    struct Row {
        const char* what;
        bool nautilus;
        std::function<void()> action;
        QString started; // empty: nothing starts
    };
    // A variable is replaced where it stands and slashes are not merged: with home /h the first
    // path becomes /h/.config/a/h//h/.local/share//h/.cache. An unset variable leaves nothing, so
    // $APPDATA/x$LOCALAPPDATA turns into /x/local. Nautilus gets the file itself, xdg-open the
    // text before the last slash: /srv/projects gives /srv, and /srv/projects/ gives
    // /srv/projects. A relative path is refused, which also keeps --help from reaching a program
    // as an option.
    const Row rows[] = {
        { "placeholders", true, [&] { manager.openPath("$XDG_CONFIG_HOME/a$HOME/$XDG_DATA_HOME/$XDG_CACHE_HOME"); },
            "nautilus [" + config + "/a" + m_home + "/" + m_home + "/.local/share/" + m_home + "/.cache]" },
        { "unset and set variables", true, [&] { manager.openPath("$APPDATA/x$LOCALAPPDATA"); }, "nautilus [/x/local]" },
        { "log file", true, [&] { EXPECT_TRUE(manager.openLogFile().ok); }, "nautilus [" + m_home + "/logs/ambrel.log]" },
        { "file without nautilus", false, [&] { EXPECT_TRUE(manager.openFile("/srv/projects/notes.txt").ok); },
            "xdg-open [/srv/projects]" },
        { "folder without nautilus", false, [&] { EXPECT_TRUE(manager.openFile("/srv/projects").ok); }, "xdg-open [/srv]" },
        { "trailing separator", false, [&] { EXPECT_TRUE(manager.openFile("/srv/projects/").ok); }, "xdg-open [/srv/projects]" },
        { "relative path", true, [&] { EXPECT_FALSE(manager.openFile("--help").ok); }, QString() },
        { "relative path, xdg-open", false, [&] { EXPECT_FALSE(manager.openFile("docs/a").ok); }, QString() },
        { "empty log path", false, [&] { EXPECT_FALSE(OSIntegrationManagerLinux(nullptr, QString()).openLogFile().ok); }, QString() },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.nautilus)
            writeStub(QStringLiteral("nautilus"));
        else
            QFile::remove(m_stubFolder + QStringLiteral("/nautilus"));
        EXPECT_EQ(manager.getFileManagerName(), row.nautilus ? "Nautilus" : "File Manager");
        MessageRecorder recorder;
        row.action();
        // That nothing starts cannot be waited for, so the attempts in the messages are counted
        // instead.
        if (row.started.isEmpty())
            EXPECT_EQ(startAttempts(recorder), 0) << recorder.messages(QtInfoMsg).join('\n').toStdString();
        else
            EXPECT_EQ(takeStarts(1), QStringList { row.started });
    }
}

TEST_F(OSIntegrationManagerLinuxTest, ProxySettingsToolFollowsTheDesktop)
{
    m_environment.set("PATH", m_stubFolder.toUtf8());
    OSIntegrationManagerLinux manager(nullptr, QString());
    struct Row {
        QString desktop;
        QStringList stubs;
        QString started; // empty: nothing recorded
        QString logged;
        // The stubs end with a failure at once, as a settings program that cannot start does.
        bool failing = false;
    };
    // A desktop's own program goes before the general one: Unity takes unity-control-center though
    // gnome-control-center is there too, and GNOME takes gnome-control-center before
    // gnome-network-properties. GNOME is recognised inside ubuntu:GNOME and in lower case, but
    // KDE:Plasma is not taken for KDE. KDE without a stub ends at /usr/bin/kcmshell5, a full path
    // outside the PATH of this test.
    const Row rows[] = {
        { "Unity:Unity7", { "unity-control-center", "gnome-control-center" }, "unity-control-center [network]", {} },
        { "ubuntu:GNOME", { "gnome-control-center", "gnome-network-properties" }, "gnome-control-center [network]", {} },
        { "gnome", { "gnome-network-properties" }, "gnome-network-properties [network]", {} },
        { "KDE", { "kcmshell4" }, "kcmshell4 [proxy]", {} },
        { "KDE", {}, {}, "File is not found:  \"/usr/bin/kcmshell5\"" },
        { "MATE", { "mate-network-properties" }, "mate-network-properties", {} },
        { "X-Cinnamon", { "cinnamon-settings" }, "cinnamon-settings [network]", {} },
        { "KDE:Plasma", { "kcmshell5" }, {}, "Unknown desktop environment \"KDE:Plasma\"" },
        { "", { "gnome-control-center" }, {}, "Unknown desktop environment \"\"" },
        { "GNOME", { "gnome-control-center" }, {}, "Failed to open the proxy settings: Creating process failed", true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.desktop.toStdString() + " with " + row.stubs.join(',').toStdString());
        for (const QString& stub : row.stubs) {
            // This stub can be started but ends at once with status 3, which must count as not
            // opened.
            if (row.failing)
                ASSERT_TRUE(writeFile(m_stubFolder + QLatin1Char('/') + stub, "#!/bin/sh\nexit 3\n", true));
            else
                writeStub(stub);
        }
        m_environment.set("XDG_CURRENT_DESKTOP", row.desktop.toUtf8());
        MessageRecorder recorder;
        const Result<void> opened = manager.openSystemProxySettings();
        // The page says why nothing opened, and what to do instead.
        EXPECT_EQ(opened.ok, !row.started.isEmpty()) << opened.error.toStdString();
        if (!opened.ok) {
            // The three reasons in turn: the program was started and failed, there was none to
            // start, or the desktop is not known.
            const QString why = row.failing ? row.stubs.constFirst() + QStringLiteral(" did not open the network settings. ")
                : row.stubs.isEmpty()       ? QStringLiteral("No program to change the proxy was found. ")
                                            : QStringLiteral("No program to change the proxy is known for this desktop. ");
            EXPECT_EQ(opened.error, why + QStringLiteral("Change the proxy in the desktop's own network settings."));
        }
        // A failed program and the missing kcmshell5 each leave one attempt in the messages; an
        // unknown desktop leaves none, since no program is chosen.
        if (!row.started.isEmpty())
            EXPECT_EQ(takeStarts(1), QStringList { row.started });
        else
            EXPECT_EQ(startAttempts(recorder), row.logged.startsWith("File") || row.failing ? 1 : 0);
        if (!row.logged.isEmpty()) {
            const QStringList all = recorder.messages(QtWarningMsg) + recorder.messages(QtDebugMsg);
            EXPECT_TRUE(all.contains(row.logged)) << all.join('\n').toStdString();
        }
        // Without this the next row would find the stubs of this one: the second KDE row needs
        // kcmshell4 gone.
        for (const QString& stub : row.stubs)
            QFile::remove(m_stubFolder + QLatin1Char('/') + stub);
    }
}
