/*
 * Integrates the program into a Linux desktop through two entries of the same file name, one in
 * the applications folder and one in the autostart folder. ensureOSIntegration first makes sure
 * that the program is installed, then leaves the consent check to the base class, which calls back
 * into integrateIntoDesktop here. That writes the icon and the menu entry, registers the URL
 * scheme, and goes on to the base for the autostart entry. uninstall removes both entries.
 */
#include "desktop/OSIntegrationManagerLinux.h"

#include "desktop/OSLinksLinux.h"
#include "foundation/CommandLine.h"
#include "foundation/OwnModes.h"
#include "foundation/Processes.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QMap>
#include <QStandardPaths>

// Q_INIT_RESOURCE cannot be used inside a namespace, hence this function at file scope. The
// explicit call makes sure the resources are registered even when they are linked in from a static
// library.
static void initIconResource() { Q_INIT_RESOURCE(ambrel); }

namespace {

const QString URL_SCHEME_TOOL = QStringLiteral("xdg-mime");
const QString URL_SCHEME_MIME_TYPE = QStringLiteral("x-scheme-handler/halvorn");
// 1,200,000 ms are 20 minutes, the longest that the registration may hold up its caller.
constexpr int URL_SCHEME_TIMEOUT_MS = 1200000;

// The characters that make an Exec argument need quotes.
const QString EXEC_RESERVED_CHARACTERS = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");

// One reserved character is enough. The percent sign is not among them, as it needs doubling
// rather than quotes; execCommand sees to that.
bool needsExecQuoting(const QString& argument)
{
    for (const QChar c : argument) {
        if (EXEC_RESERVED_CHARACTERS.contains(c))
            return true;
    }
    return false;
}

} // namespace

const QString OSIntegrationManagerLinux::DESKTOP_FILE_NAME = QStringLiteral("halvorn-ambrel.desktop");

OSIntegrationManagerLinux::OSIntegrationManagerLinux(const CommandLine* commandLine, const QString& logFilePath)
    : OSIntegrationManager(commandLine, logFilePath)
{
}

QString OSIntegrationManagerLinux::applicationsFolder() { return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation); }

QString OSIntegrationManagerLinux::autostartFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString OSIntegrationManagerLinux::executablePath()
{
    // Inside an AppImage the running executable lies in a temporary mount that disappears at exit.
    // The APPIMAGE variable names the lasting file, which is the one a desktop entry has to start.
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    return appImage.isEmpty() ? QCoreApplication::applicationFilePath() : appImage;
}

OSLinks* OSIntegrationManagerLinux::createActivationHandler(const ChannelSettings* channelSettings)
{
    return new OSLinksLinux(applicationsFolder(), channelSettings);
}

QString OSIntegrationManagerLinux::execCommand(const QString& executablePath, const QString& suffix)
{
    // The suffix stays outside the quotes, so that " %u" remains a field code for the desktop to
    // fill in: "/opt/my apps/ambrel" becomes "/opt/my apps/ambrel" in quotes, followed by %u.
    if (needsExecQuoting(executablePath))
        return QLatin1Char('"') + OSLinksLinux::quoteExecArgument(executablePath) + QLatin1Char('"') + suffix;
    QString command = executablePath;
    // A single percent sign would begin a field code in an Exec value, so "/opt/50%/ambrel" is
    // written as "/opt/50%%/ambrel".
    command.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return command + suffix;
}

void OSIntegrationManagerLinux::installDesktopFileTo(const QDir& folder, bool autostart)
{
    const QString target = folder.absoluteFilePath(DESKTOP_FILE_NAME);
    // The two entries differ in Exec: the autostart one starts the program minimized, the menu one
    // takes the URL to open.
    const QMap<QString, QString> required {
        { QStringLiteral("Icon"), OSLinksLinux::iconFilename() },
        { QStringLiteral("Exec"), execCommand(executablePath(), autostart ? QStringLiteral(" --minimize") : QStringLiteral(" %u")) },
        { QStringLiteral("Version"), QStringLiteral("1.0") },
        { QStringLiteral("Type"), QStringLiteral("Application") },
        { QStringLiteral("Name"), QStringLiteral("Halvorn Ambrel") },
        { QStringLiteral("StartupWMClass"), QStringLiteral("halvorn-ambrel") },
        { QStringLiteral("Terminal"), QStringLiteral("false") },
        { QStringLiteral("MimeType"), URL_SCHEME_MIME_TYPE + QLatin1Char(';') },
        { QStringLiteral("X-GNOME-Autostart-enabled"), QStringLiteral("true") },
    };
    const QMap<QString, QString> optional {
        { QStringLiteral("StartupNotify"), QStringLiteral("false") },
        { QStringLiteral("X-GNOME-Autostart-Delay"), QStringLiteral("10") },
        { QStringLiteral("X-MATE-Autostart-Delay"), QStringLiteral("10") },
        { QStringLiteral("X-KDE-autostart-after"), QStringLiteral("panel") },
    };
    const Result<void> written = OSLinksLinux::writeDesktopFile(target, required, optional);
    // Returning here also skips the registration, so the scheme is not pointed at an entry that
    // could not be written.
    if (!written.ok) {
        qWarning().noquote() << "Failed to install .desktop file:" << written.error;
        return;
    }
    qInfo() << "Install .desktop file to" << target;
    // The desktop looks the scheme's handler up among the applications'
    // entries: an autostart entry of that name is none.
    if (!autostart)
        registerUrlSchemeHandler();
}

void OSIntegrationManagerLinux::registerUrlSchemeHandler()
{
    qInfo() << "Adding halvorn:// protocol handler to mimeapps.list";
    const QString program = QStandardPaths::findExecutable(URL_SCHEME_TOOL);
    // A missing xdg-mime is turned into an error result, so it ends in the same warning as a
    // failed run. The tool is given the entry's file name, not its path, and finds it in the
    // applications folders.
    const Result<void> registered = program.isEmpty()
        ? errorResult(QStringLiteral("File is not found: ") + URL_SCHEME_TOOL)
        : Processes::executeProcessAndWait(
            program, { QStringLiteral("default"), DESKTOP_FILE_NAME, URL_SCHEME_MIME_TYPE }, QString(), URL_SCHEME_TIMEOUT_MS);
    if (!registered.ok)
        qWarning().noquote() << "Failed to set halvorn:// protocol handler:" << registered.error;
}

Result<void> OSIntegrationManagerLinux::ensureAutorun(bool enabled)
{
    const QDir folder(autostartFolder());
    if (enabled) {
        // The autostart folder may not exist yet, so it is made before the entry is written.
        OwnModes::makeFolders(folder.absolutePath());
        installDesktopFileTo(folder, true);
    } else {
        // Removing an entry that is not there changes nothing, so disabling can be repeated.
        QFile::remove(folder.absoluteFilePath(DESKTOP_FILE_NAME));
    }
    return valueResult();
}

Result<void> OSIntegrationManagerLinux::ensureOSIntegration(bool autorun)
{
    // An existing bin folder counts as installed. After a failed update the install is skipped, so
    // the restarted program does not try it again at once.
    if (!m_commandLine->isUpdateFailed() && !QFileInfo::exists(getBinDir())) {
        qInfo() << "Application not installed, installing now";
        const Result<void> installed = install(m_commandLine->getInstallTarget());
        if (!installed.ok)
            qCritical().noquote() << "Failed to install:" << installed.error;
        // Returned whether or not the install worked: the error makes performStartupTasks end this
        // process.
        return errorResult(QStringLiteral("Ambrel app is installed to .local"));
    }
    return OSIntegrationManager::ensureOSIntegration(autorun);
}

Result<void> OSIntegrationManagerLinux::integrateIntoDesktop(bool autorun)
{
    // A copy outside the bin folder (a build run where it was built) gets
    // the same entries, naming itself, so that halvorn:// addresses reach the
    // copy that runs; in debug mode only the installed copy has them.
    if (executablePath().startsWith(getBinDir()) || !m_commandLine->isDebug()) {
        // Has to come before the copy, which reads the icon from the resources.
        initIconResource();
        // An icon already in place is kept.
        QFile::copy(QStringLiteral(":/ambrel.svg"), OSLinksLinux::iconFilename());
        // The entry goes into the folder made here, and the icon cache is refreshed once icon and
        // entry are in place.
        const QDir applications(applicationsFolder());
        OwnModes::makeFolders(applications.absolutePath());
        installDesktopFileTo(applications, false);
        OSLinksLinux::updateIconCache();
    }
    // The base comes last and writes nothing in debug mode, so a debug run of the installed copy
    // gets the menu entry but leaves autostart alone.
    return OSIntegrationManager::integrateIntoDesktop(autorun);
}

Result<void> OSIntegrationManagerLinux::uninstall()
{
    // Takes away the two desktop entries; the icon and the bin folder stay.
    QFile::remove(QDir(applicationsFolder()).absoluteFilePath(DESKTOP_FILE_NAME));
    return ensureAutorun(false);
}
