/*
 * Registers and unregisters builds by running the installer executable found in their install
 * directory, and remembers per channel which hive they use and which build is active. Install,
 * change and uninstall events pass through runWithProgress to callVelmarkInstallerWithoutProgress,
 * which collects hive, executable, active build and arguments before runInstaller starts the
 * process. The active build in the channel settings steers this: it selects first or subsequent
 * install arguments, or no run at all. Items without Velmark data are passed over with success.
 */
#include "velmark/VelmarkInstaller.h"

#include "foundation/ActionProgress.h"
#include "foundation/Logging.h"
#include "foundation/OS.h"
#include "foundation/Processes.h"
#include "foundation/ProgressManager.h"
#include "inventory/ChannelSettingsManager.h"
#include "inventory/LocalFeedItemsProvider.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

const QString VelmarkInstaller::SETTINGS_SECTION = QStringLiteral("velmark");
const QString VelmarkInstaller::SETTING_HIVE = QStringLiteral("hive");
const QString VelmarkInstaller::SETTING_ACTIVE_BUILD = QStringLiteral("active_build");

namespace {

// The highest number pickNewHiveName tries, so numbered names run from Velmark0 to Velmark99999.
constexpr int MAX_HIVE_NUMBER = 99999;

void setVelmarkMember(QJsonObject& settings, const QString& key, const QString& value)
{
    // toObject returns a copy, so the changed section has to be inserted back or the new value
    // would be lost. Other members of the section survive, and a missing section starts out empty
    // and is created by the insert.
    QJsonObject section = settings.value(VelmarkInstaller::SETTINGS_SECTION).toObject();
    section.insert(key, value);
    settings.insert(VelmarkInstaller::SETTINGS_SECTION, section);
}

QString installerLogFile()
{
    return getLogsHome().absoluteFilePath(QStringLiteral("VelmarkInstaller-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".txt"));
}

// The installer's arguments that activate (install) or deactivate the build,
// given the channel's active build; nothing when there is nothing to do.
std::optional<Result<QStringList>> installerArguments(
    const VelmarkData& data, const QString& activeBuild, const QString& build, bool install)
{
    // With no active build, installing takes the first-install arguments; with "A" active,
    // installing "B" takes the subsequent ones and installing "A" again does nothing.
    if (install) {
        if (activeBuild.isEmpty()) {
            qInfo() << "VelmarkInstaller: no activated builds in this channel, calling installer for the first time";
            return data.getFirstInstallArguments();
        }
        qInfo() << "VelmarkInstaller: current activated build is" << activeBuild;
        qInfo() << "VelmarkInstaller: requested to activate build" << build;
        if (activeBuild == build) {
            qInfo() << "VelmarkInstaller: requested to activate the same build as already activated, no actions taken";
            return std::nullopt;
        }
        return data.getSubsequentInstallArguments();
    }
    if (activeBuild.isEmpty()) {
        qInfo() << "VelmarkInstaller: no Velmark versions registered in the system before, no actions taken";
        return std::nullopt;
    }
    qInfo() << "VelmarkInstaller: current activated build is" << activeBuild;
    qInfo() << "VelmarkInstaller: requested to deactivate build" << build;
    // Only the build recorded as active can be deactivated. Removing an older build "A" while "B"
    // is active must leave the registration of "B" alone.
    if (activeBuild != build) {
        qInfo() << "VelmarkInstaller: requested to deactivate different build, no actions taken";
        return std::nullopt;
    }
    return data.getUninstallArguments();
}

} // namespace

VelmarkInstaller::VelmarkInstaller(
    ChannelSettingsManager* channelSettings, LocalFeedItemsProvider* localItems, ProgressManager* progressManager)
    : m_channelSettings(channelSettings)
    , m_localItems(localItems)
    , m_progressManager(progressManager)
{
}

bool VelmarkInstaller::skipOffWindows(const LocalFeedItem& item)
{
    // Items without Velmark data return false on every platform, which keeps the message below out
    // of the log for them; runWithProgress drops them later.
    if (OS::isWindows || !item.getFeedItem().getVelmarkData().has_value())
        return false;
    qInfo().noquote() << "VelmarkInstaller: the Visual Studio extension installer runs on Windows only, no actions taken for"
                      << item.getInstallDir();
    return true;
}

Result<void> VelmarkInstaller::onApplicationInstalled(const LocalFeedItem& item)
{
    if (skipOffWindows(item))
        return valueResult();
    return callVelmarkInstaller(item);
}

Result<void> VelmarkInstaller::onApplicationChanged(const LocalFeedItem& newBuild, const LocalFeedItem& oldBuild)
{
    if (skipOffWindows(newBuild))
        return valueResult();
    // The old build goes first because its uninstall clears the channel's active build. Within one
    // channel, replacing active "A" by "B" therefore installs "B" with the first-install
    // arguments. If the uninstall fails, the error is only logged and the new build is still
    // tried; with "A" put back as active, it then gets the subsequent arguments.
    const Result<void> uninstalled = callVelmarkUninstaller(oldBuild);
    if (!uninstalled.ok)
        qCritical() << "Failed to uninstall Velmark" << oldBuild.getInstallDir() << uninstalled.error;
    return callVelmarkInstaller(newBuild);
}

// Does nothing on purpose of the flow here: unregistering is tied to onApplicationUninstalled
// alone.
Result<void> VelmarkInstaller::onApplicationRemoved(const LocalFeedItem&) { return valueResult(); }

Result<void> VelmarkInstaller::onApplicationUninstalled(const LocalFeedItem& item)
{
    if (skipOffWindows(item))
        return valueResult();
    return callVelmarkUninstaller(item);
}

Result<void> VelmarkInstaller::onApplicationRefresh(const LocalFeedItem&) { return valueResult(); }

Result<void> VelmarkInstaller::callVelmarkInstaller(const LocalFeedItem& item) { return runWithProgress(item, true); }

Result<void> VelmarkInstaller::callVelmarkUninstaller(const LocalFeedItem& item) { return runWithProgress(item, false); }

Result<void> VelmarkInstaller::runWithProgress(const LocalFeedItem& item, bool install)
{
    // Checked before the progress is created, so items without Velmark data never show a progress
    // entry.
    if (!item.getFeedItem().getVelmarkData().has_value())
        return valueResult();
    const QString name = item.getFeedItem().getPresentableFullNameAndVersion();
    const QString text = install ? QStringLiteral("Registering ") + name + QStringLiteral(" in the system")
                                 : QStringLiteral("Removing ") + name + QStringLiteral(" from the system");
    qInfo().noquote() << text;
    ActionProgress* progress = m_progressManager->createProgress(text, ActionProgress::INDETERMINATE, true);
    // The result is kept rather than returned at once, so that the progress is finished and
    // released after a failure too.
    const Result<void> result = callVelmarkInstallerWithoutProgress(item, install);
    progress->advance(1);
    // Deletion waits for the event loop, so the object stays valid for code that is still handling
    // its signals.
    progress->deleteLater();
    return result;
}

Result<void> VelmarkInstaller::callVelmarkInstallerWithoutProgress(const LocalFeedItem& item, bool install)
{
    const std::optional<VelmarkData> data = item.getFeedItem().getVelmarkData();
    if (!data.has_value()) {
        qDebug() << "VelmarkInstaller: no velmark data in feed item for" << item.getInstallDir() << " -> no actions taken";
        return valueResult();
    }
    // Hive and executable are resolved before the code knows whether a run is needed. A failure in
    // either is therefore reported even if the build is already active, and a channel without a
    // hive gets one stored at this point.
    const Result<QString> hive = getHive(item);
    if (!hive.ok)
        return errorResult(hive.error);
    const Result<QString> installer = getVelmarkInstallerExe(item.getInstallDir());
    if (!installer.ok)
        return errorResult(installer.error);

    const LocalChannel channel = item.getChannel();
    Result<QString> active = getActiveBuild(channel);
    if (!active.ok) {
        qCritical().noquote() << "VelmarkInstaller: Unable to get active build: " + active.error;
        // Unreadable settings count as "no active build": an install then uses the first-install
        // arguments, and an uninstall ends without running anything.
        active = valueResult(QString());
    }
    // Two levels of outcome: an empty optional means there is nothing to run and counts as
    // success, while a failed result inside it means the arguments could not be obtained and is
    // passed on as an error.
    const std::optional<Result<QStringList>> arguments = installerArguments(*data, active.value, item.getBuild(), install);
    if (!arguments.has_value())
        return valueResult();
    if (!arguments->ok)
        return errorResult(arguments->error);
    QStringList processArguments = prepareProcessArgs(arguments->value, hive.value);
    processArguments << QStringLiteral("/LogFile=") + installerLogFile();
    // An uninstall passes the empty text as the new active build, which later makes the next
    // install a first one. The previous build goes along so that it can be restored.
    return runInstaller(installer.value, processArguments, channel, install ? item.getBuild() : QString(), active.value);
}

Result<void> VelmarkInstaller::runInstaller(const QString& installer, const QStringList& arguments, const LocalChannel& channel,
    const QString& newActiveBuild, const QString& previousActiveBuild)
{
    // The new build is recorded before the process starts and taken back if the process fails. A
    // failed write is only logged; the installer still runs.
    const Result<void> recorded = setActiveBuild(channel, newActiveBuild);
    if (!recorded.ok)
        qCritical() << "Unable to write current build:" << recorded.error;

    // Blocks the caller until the process ends or INSTALLER_TIMEOUT_MS takes effect.
    const Result<void> ran = Processes::executeProcessAndWait(installer, arguments, QString(), INSTALLER_TIMEOUT_MS);
    if (!ran.ok) {
        // The registration did not happen: keep the build that was registered
        // before, so that a retry runs the installer again.
        if (recorded.ok) {
            // Restores only after a successful write above; otherwise the earlier value is taken
            // to be still in the settings. A failed restore is logged, and the caller gets the
            // installer's error in either case.
            const Result<void> restored = setActiveBuild(channel, previousActiveBuild);
            if (!restored.ok)
                qCritical() << "Unable to write current build:" << restored.error;
        }
        return errorResult(QStringLiteral("Unable to run installer: ") + ran.error);
    }
    return valueResult();
}

// An empty string is a valid stored hive and differs from nullopt, which means that none was
// chosen yet. Callers have to test has_value, not emptiness, or a channel using the empty name
// would be given a new one.
std::optional<QString> VelmarkInstaller::getHiveFromChannelSettings(const QJsonObject& settings)
{
    const QJsonValue section = settings.value(SETTINGS_SECTION);
    if (!section.isObject())
        return std::nullopt;
    const QJsonValue hive = section.toObject().value(SETTING_HIVE);
    if (!hive.isString())
        return std::nullopt;
    qDebug() << "Got VS Hive from settings:" << hive.toString();
    return hive.toString();
}

Result<QString> VelmarkInstaller::getHive(const LocalFeedItem& item)
{
    const LocalChannel channel = item.getChannel();
    // Starts as an error only to have a value; both paths through the callback below replace it.
    Result<QString> hive = errorResult(QString());
    // Looking up and storing the name happen in one update, so a channel keeps its hive from the
    // first call on. The callback reaches loadChannelSettings of the same manager through
    // pickNewHiveName, so that call must keep working while an update is in progress.
    const Result<void> updated = m_channelSettings->updateSettings(channel, [&](QJsonObject& settings) {
        const std::optional<QString> stored = getHiveFromChannelSettings(settings);
        if (stored.has_value()) {
            hive = valueResult(*stored);
            return;
        }
        const QString name = pickNewHiveName(item.getApplicationType());
        qInfo().nospace() << "Generated new unused hive name:" << name;
        setVelmarkMember(settings, SETTING_HIVE, name);
        hive = valueResult(name);
    });
    // A name that could not be stored is discarded, because using it would leave a registration
    // under a hive the settings don't know.
    if (!updated.ok)
        return errorResult(updated.error);
    return hive;
}

// Gathers hives from channels with an installed item of the given application type, so different
// types may end up with the same name. Several builds of one channel share its settings, hence the
// list of channels already seen.
QStringList VelmarkInstaller::getExistingHives(const QString& applicationType) const
{
    QStringList hives;
    QList<LocalChannel> seen;
    for (const LocalFeedItem& item : m_localItems->getLocalInstalledFeed()) {
        if (item.getApplicationType() != applicationType)
            continue;
        const LocalChannel channel = item.getChannel();
        if (seen.contains(channel))
            continue;
        seen << channel;
        const Result<QJsonObject> settings = m_channelSettings->loadChannelSettings(channel);
        if (!settings.ok) {
            qDebug() << settings.error;
            // A channel with unreadable settings is skipped rather than failing the whole search;
            // its hive then doesn't count as taken.
            continue;
        }
        const std::optional<QString> hive = getHiveFromChannelSettings(settings.value);
        if (hive.has_value())
            hives << *hive;
    }
    return hives;
}

QString VelmarkInstaller::pickNewHiveName(const QString& applicationType) const
{
    const QStringList existing = getExistingHives(applicationType);
    // The empty name is handed out first, then the lowest free number: with "" taken the result is
    // "Velmark0", and with "", "Velmark0" and "Velmark2" taken it is "Velmark1".
    if (!existing.contains(QString()))
        return QString();
    for (int number = 0; number <= MAX_HIVE_NUMBER; ++number) {
        const QString name = QStringLiteral("Velmark") + QString::number(number);
        if (!existing.contains(name))
            return name;
    }
    return QString();
}

Result<QString> VelmarkInstaller::getActiveBuild(const LocalChannel& channel) const
{
    const Result<QJsonObject> settings = m_channelSettings->loadChannelSettings(channel);
    if (!settings.ok)
        return errorResult(settings.error);
    // A missing section or member reads as the empty text, meaning no active build; only settings
    // that fail to load are an error.
    const QJsonValue build = settings.value.value(SETTINGS_SECTION).toObject().value(SETTING_ACTIVE_BUILD);
    if (!build.isString())
        return valueResult(QString());
    qDebug() << "Got current active build from settings:" << build.toString();
    return valueResult(build.toString());
}

Result<void> VelmarkInstaller::setActiveBuild(const LocalChannel& channel, const QString& build)
{
    qDebug().noquote() << "Setting active Velmark build of channel " + channel.getChannelId() + " to " + build;
    return m_channelSettings->updateSettings(
        channel, [&](QJsonObject& settings) { setVelmarkMember(settings, SETTING_ACTIVE_BUILD, build); });
}

QStringList VelmarkInstaller::prepareProcessArgs(const QStringList& arguments, const QString& hive)
{
    QStringList prepared;
    // Iterates by value because replace changes the string in place and the caller's list is
    // constant. With hive "Velmark0", "x%HIVE%" becomes "xVelmark0"; an empty hive just removes
    // the placeholder.
    for (QString argument : arguments)
        prepared << argument.replace(QStringLiteral("%HIVE%"), hive);
    return prepared;
}

Result<QString> VelmarkInstaller::getVelmarkInstallerExe(const QString& directory)
{
    // Looks at files directly in the directory, not in subfolders. Exactly one match is required,
    // since nothing here could choose between several.
    const QFileInfoList files
        = QDir(directory, QStringLiteral("*.exe"), QDir::Unsorted, QDir::Files | QDir::NoDotAndDotDot).entryInfoList();
    if (files.size() == 1) {
        qInfo().noquote() << "Using Velmark installer at " + files.first().canonicalFilePath();
        return valueResult(files.first().canonicalFilePath());
    }
    QStringList names;
    for (const QFileInfo& file : files)
        names << file.fileName();
    // Both errors share this text, for example "a.exe, b.exe at " followed by the directory;
    // without matches the list of names is empty.
    const QString listing = names.join(QStringLiteral(", ")) + QStringLiteral(" at ") + directory;
    if (files.isEmpty())
        return errorResult(QStringLiteral("No .exe files: ") + listing);
    return errorResult(QStringLiteral("Too many .exe files: ") + listing);
}
