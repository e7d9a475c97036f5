/*
 * Turns a request to open a tool into one process launch. The three startActivate methods validate
 * their input and then go through start(), detached. start() makes the trust check first and then
 * chooses between a bundle, a command named by the package and a lone executable, depending on the
 * system and the package data. The launch itself is done by dmg_execute, execute_command and
 * execute_run, which all end in executeProcess.
 */
#include "packages/ApplicationRunAction.h"

#include "foundation/Constants.h"
#include "foundation/FileUtils.h"
#include "foundation/FolderTrust.h"
#include "foundation/OS.h"
#include "foundation/Win32Integration.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUrl>

// 1200000 ms is 20 minutes.
const int ApplicationRunAction::WAIT_TIMEOUT_MS = 1200000;

namespace {

bool isAddressForTools(const QString& url)
{
    const QString scheme = QUrl(url).scheme().toLower();
    const bool allowed = scheme == HALVORN_PROTOCOL_SCHEME || scheme == QLatin1String("http") || scheme == QLatin1String("https");
    // The text itself must open with the scheme, so that nothing the parser
    // trimmed or skipped can reach the tool in front of it.
    return allowed && url.startsWith(scheme + QLatin1Char(':'), Qt::CaseInsensitive);
}

} // namespace

ApplicationRunAction::ApplicationRunAction(const LocalFeedItem& item, ChannelSettingsManager* channelSettings, const QString& installRoot)
    : m_item(item)
    , m_channelSettings(channelSettings)
    , m_installRoot(installRoot)
{
}

// The package's own arguments come first: with '-a' from the package and an address as the extra
// argument, the tool receives '-a' and then the address.
QStringList ApplicationRunAction::packageArguments(const QStringList& extraArguments) const
{
    return m_item.getFeedItem().getPackageType().getArguments() + extraArguments;
}

Result<void> ApplicationRunAction::start(const QStringList& extraArguments, bool wait, bool direct)
{
    const RemoteFeedItem& entry = m_item.getFeedItem();
    const Result<void> trusted = checkTrusted();
    if (!trusted.ok)
        return trusted;
    qInfo().nospace().noquote() << "Starting " << entry << " from " << m_item.getInstallDir() << ". " << entry.toDebugString();

    // On a Mac the bundle is tried first, whatever the package type says. Only when that fails do
    // the command and the package type get their turn, so the bundle's error is dropped here.
    if (OS::isMac) {
        const Result<void> bundle = dmg_execute(extraArguments, wait, direct);
        if (bundle.ok)
            return bundle;
    }

    const ApplicationPackageType package = entry.getPackageType();
    const QString command = package.getCommand();
    // A command takes precedence over the package type; the type is looked at only when the
    // command is empty.
    if (!command.isEmpty()) {
        if (OS::isWindows) {
            const QJsonObject packageObject = package.toJson();
            if (Win32Integration::isX86OnlyWindows()) {
                // The order matters: an error text from the package refuses the start even if an
                // x86 command is also given. Without either, the general command is used.
                const QString x86Error = packageObject.value(QStringLiteral("command_x86_error")).toString();
                if (!x86Error.isEmpty())
                    return errorResult(x86Error);
                const QString x86Command = packageObject.value(QStringLiteral("command_x86")).toString();
                return execute_command(x86Command.isEmpty() ? command : x86Command, extraArguments, wait);
            }
            // Reached only when the x86 branch above did not return. A 64-bit executable named by
            // the platform data replaces the package's command.
            const std::optional<OstrandPlatformData> platform = entry.getOstrandPlatformData();
            if (platform.has_value() && !platform->getExe64Bit().isEmpty())
                return execute_command(platform->getExe64Bit(), extraArguments, wait);
        }
        return execute_command(command, extraArguments, wait);
    }

    const QString type = package.getPackageType();
    // On a Mac this repeats the attempt made above, and now its error reaches the caller; on other
    // systems dmg_execute refuses at once.
    if (type == QLatin1String("dmg"))
        return dmg_execute(extraArguments, wait, direct);
    if (type == QLatin1String("run") || type == QLatin1String("copy"))
        return execute_run(extraArguments, wait);
    qCritical().noquote() << "Cannot execute package: unknown package type to run. "
            + QString::fromUtf8(QJsonDocument(package.toJson()).toJson(QJsonDocument::Indented));
    return errorResult(QStringLiteral("Package type ") + type + QStringLiteral(" is unknown"));
}

Result<void> ApplicationRunAction::checkTrusted() const
{
    if (m_installRoot.isEmpty() || !m_item.isInstalled())
        return valueResult();
    // The program of a package with a command (a command that leaves the
    // build fails the start itself); else the build's folder.
    QString started = m_item.getInstallDir();
    const QString command = m_item.getFeedItem().getPackageType().getCommand();
    if (!command.isEmpty()) {
        const Result<QString> program = getPathUnderRootDirectory(started, command);
        if (program.ok)
            started = program.value;
    }
    return FolderTrust::checkLaunch(m_installRoot, started);
}

Result<void> ApplicationRunAction::startActivateFrame() { return start({}, false, false); }

Result<void> ApplicationRunAction::startActivateProtocol(const QString& url)
{
    if (!isAddressForTools(url)) {
        // The address may carry sign-in codes: name only its scheme.
        const QString scheme = QUrl(url).scheme();
        return errorResult(QStringLiteral("Will not pass an address of scheme '") + scheme + QStringLiteral("' to a tool"));
    }
    // The address travels as one list element, so spaces or quotes in it do not split it into
    // several arguments.
    return start({ url }, false, false);
}

Result<void> ApplicationRunAction::startActivateProject(const QString& projectPath)
{
    // Tested before existence, because a relative path would be looked up from this process's
    // current directory. A text such as '-x' is refused here even if a file of that name exists
    // there.
    if (!QDir::isAbsolutePath(projectPath))
        return errorResult(QStringLiteral("Project path is not absolute: ") + projectPath);
    if (!QFileInfo::exists(projectPath))
        return errorResult(QStringLiteral("Project not found: ") + projectPath);
    return start({ projectPath }, false, false);
}
