/*
 * Lets the page steer the program itself: window, announcement and quit requests leave as signals
 * of the connector, while status, settings and configuration come back as JSON text. Changing the
 * install location takes the longest path: the folder is checked, then the running applications,
 * and only then is the new location requested. An empty answer there can also mean that the page
 * was sent a question instead.
 */
#include "page/PageMethods.h"

#include "desktop/OSIntegrationManager.h"
#include "foundation/DesktopUtils.h"
#include "foundation/FolderTrust.h"
#include "foundation/JsonEditor.h"
#include "foundation/OS.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"
#include "manager/UpdateManager.h"
#include "model/UIApiConnector.h"
#include "page/PageAnswer.h"
#include "page/PageContext.h"
#include "page/PageRequest.h"

#include <QDebug>
#include <QDir>
#include <QSysInfo>

// The program itself: its window, configuration, settings, self-update and
// the actions' progress.

namespace {

Result<QString> getConfig(const PageContext& page, const PageRequest&)
{
    return PageAnswer::text(jsonStringify(PageMethods::config(page.osIntegration)));
}

Result<QString> hideWindow(const PageContext& page, const PageRequest&)
{
    emit page.connector->hideWindow();
    return PageAnswer::done();
}

Result<QString> announce(const PageContext& page, const PageRequest& request)
{
    emit page.connector->announce(request.text("text"));
    return PageAnswer::done();
}

Result<QString> quitApplication(const PageContext& page, const PageRequest&)
{
    // Only raises the signal. Whether its receivers run before the answer is returned depends on
    // how they are connected.
    emit page.connector->quit();
    return PageAnswer::done();
}

Result<QString> getSelfUpdateStatus(const PageContext& page, const PageRequest&)
{
    return PageAnswer::text(jsonStringify(page.selfUpdate->getStatus()));
}

Result<QString> updateSelf(const PageContext& page, const PageRequest&)
{
    page.selfUpdate->update(false);
    return PageAnswer::done();
}

Result<QString> stopAction(const PageContext& page, const PageRequest& request)
{
    page.progress->cancelProgress(request.text("id", ProgressManager::KILL_ALL));
    return PageAnswer::done();
}

Result<QString> saveSettings(const PageContext& page, const PageRequest& request)
{
    // A failure to save comes back as the request's error, unlike the settings changes that the
    // other topics make through updateSettings.
    return PageAnswer::after(page.settings->saveSettings(request.object("settings")));
}

Result<QString> getSettings(const PageContext& page, const PageRequest&)
{
    return PageAnswer::text(jsonStringify(page.settings->getSettingsJson()));
}

// A location others could change fails the request with why, for the settings.
Result<QString> saveInstallLocation(const PageContext& page, const PageRequest& request)
{
    const QString location = request.text("location");
    // Comes before everything else, so a refused folder ends the request before running
    // applications are looked at or the page is asked anything.
    const Result<void> trusted = FolderTrust::checkInstallLocation(location);
    if (!trusted.ok) {
        qWarning().noquote() << trusted.error;
        return errorResult(trusted.error);
    }
    // This is the folder in use now, not the requested one: with a current install directory of
    // /home/u/tools it is /home/u/tools/apps.
    const QString appsFolder = page.settings->getSettings().getApplicationInstallDirectory() + QDir::separator() + QStringLiteral("apps");
    if (!checkRunningApplications(appsFolder, true).ok) {
        // The new location is not requested on this path. The request still succeeds with an empty
        // answer, so the event alone tells the page that a question is open, and it carries the
        // location the question is about.
        page.raise(QStringLiteral("askCloseRunning"), { { QStringLiteral("location"), location } });
        return PageAnswer::done();
    }
    // The install location changes once the tools are all there.
    page.settings->requestInstallLocation(location);
    return PageAnswer::done();
}

} // namespace

// The result always holds the same six members; log_page_paints is added only when its variable is
// set, whatever the value, even 0. The page has to take a missing member as off. The osIntegration
// pointer is used unchecked and must not be null.
QJsonObject PageMethods::config(OSIntegrationManager* osIntegration)
{
    // Stays an empty string when none of the three systems matches.
    QString os;
    if (OS::isMac)
        os = QStringLiteral("macos");
    else if (OS::isLinux)
        os = QStringLiteral("linux");
    else if (OS::isWindows)
        os = QStringLiteral("windows");
    // Joins kernel type, kernel version and processor into a text to read, beginning "OS kernel
    // linux" on Linux; the "os" member is the fixed word to compare.
    const QString humanReadableOs = QStringLiteral("OS kernel ") + QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion()
        + QStringLiteral(" on ") + QSysInfo::currentCpuArchitecture();
    // The two length limits are only reported to the page; this function does not enforce them.
    QJsonObject config {
        { QStringLiteral("os"), os },
        { QStringLiteral("human_readable_os"), humanReadableOs },
        { QStringLiteral("file_manager"), osIntegration->getFileManagerName() },
        { QStringLiteral("custom_name_max_length"), 90 },
        { QStringLiteral("shell_link_name_max_length"), 140 },
        { QStringLiteral("global_hotkey_available"), !OS::isLinuxWayland },
    };
    // The page says in the log which of its regions each paint drew again
    // (for the benches): only when asked, the page is otherwise told nothing.
    if (qEnvironmentVariableIsSet("AMBREL_LOG_PAGE_PAINTS"))
        config.insert(QStringLiteral("log_page_paints"), true);
    return config;
}

QVector<PageMethods::Entry> PageMethods::programMethods()
{
    // The page asks for "config" and reaches getConfig, which turns the object made by
    // PageMethods::config into text.
    return {
        { "config", getConfig },
        { "hideWindow", hideWindow },
        { "announce", announce },
        { "quitApplication", quitApplication },
        { "getSelfUpdateStatus", getSelfUpdateStatus },
        { "updateSelf", updateSelf },
        { "stopAction", stopAction },
        { "saveSettings", saveSettings },
        { "getSettings", getSettings },
        { "saveInstallLocation", saveInstallLocation },
    };
}
