/*
 * Shows a file's folder and the desktop's own network settings to the user of a Linux desktop. For
 * the settings, the value of XDG_CURRENT_DESKTOP picks a tool, the tool's candidate names become
 * one program path, and that program is started. Failures come back as results, and for the
 * settings the text tells an unknown desktop, a missing program and a failed start apart. No state
 * is kept between calls.
 */
#include "desktop/OSIntegrationManagerLinux.h"

#include "foundation/DesktopOpener.h"
#include "foundation/Processes.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>

#include <optional>

namespace {

const QString FILE_MANAGER = QStringLiteral("nautilus");

const QString PROXY_SETTINGS_INSTEAD = QStringLiteral("Change the proxy in the desktop's own network settings.");

// The first candidate found on the search path, else the first one in /usr/bin.
QString systemExecutable(const QStringList& candidates)
{
    for (const QString& candidate : candidates) {
        const QString found = QStandardPaths::findExecutable(candidate);
        if (!found.isEmpty())
            return found;
    }
    // Reached when no candidate is on the search path: for KDE the result is then
    // /usr/bin/kcmshell5, whether or not that file exists. The list must not be empty, since
    // first() needs an element.
    return QStringLiteral("/usr/bin/") + candidates.first();
}

// The candidates are in order of preference, and the same arguments go to whichever of them is
// started.
struct ProxySettingsTool {
    QStringList candidates;
    QStringList arguments;
};

// The tests run in order and the first match wins. "ubuntu:GNOME" matches through the
// case-insensitive search, while KDE, MATE and X-Cinnamon must be the whole value. An unset
// variable arrives as an empty string and matches nothing.
std::optional<ProxySettingsTool> proxySettingsToolFor(const QString& desktop)
{
    if (desktop.startsWith(QLatin1String("Unity")))
        return ProxySettingsTool { { QStringLiteral("unity-control-center") }, { QStringLiteral("network") } };
    if (desktop.contains(QLatin1String("GNOME"), Qt::CaseInsensitive))
        return ProxySettingsTool { { QStringLiteral("gnome-control-center"), QStringLiteral("gnome-network-properties") },
            { QStringLiteral("network") } };
    if (desktop == QLatin1String("KDE"))
        return ProxySettingsTool { { QStringLiteral("kcmshell5"), QStringLiteral("kcmshell4") }, { QStringLiteral("proxy") } };
    if (desktop == QLatin1String("MATE"))
        return ProxySettingsTool { { QStringLiteral("mate-network-properties") }, {} };
    if (desktop == QLatin1String("X-Cinnamon"))
        return ProxySettingsTool { { QStringLiteral("cinnamon-settings") }, { QStringLiteral("network") } };
    return std::nullopt;
}

} // namespace

Result<void> OSIntegrationManagerLinux::openFile(const QString& path)
{
    // A relative path could reach the opener as an option.
    if (!QDir::isAbsolutePath(path)) {
        qWarning() << "Not opening a path that is not absolute:" << path;
        return errorResult(QStringLiteral("Not an absolute path: ") + path);
    }
    // The file manager selects the path; the desktop's opener shows the folder that holds it.
    return DesktopOpener::open(path, DesktopOpener::Kind::Folder);
}

QString OSIntegrationManagerLinux::getFileManagerName()
{
    if (!QStandardPaths::findExecutable(FILE_MANAGER).isEmpty())
        return QStringLiteral("Nautilus");
    return QStringLiteral("File Manager");
}

Result<void> OSIntegrationManagerLinux::openSystemProxySettings()
{
    const QString desktop = QProcessEnvironment::systemEnvironment().value(QStringLiteral("XDG_CURRENT_DESKTOP"));
    const std::optional<ProxySettingsTool> tool = proxySettingsToolFor(desktop);
    if (!tool.has_value()) {
        qWarning() << "Unknown desktop environment" << desktop;
        return errorResult(QStringLiteral("No program to change the proxy is known for this desktop. ") + PROXY_SETTINGS_INSTEAD);
    }
    // Watched as an opener: a tool that ends with a failure at once opened nothing.
    const QString program = systemExecutable(tool->candidates);
    const Result<void> started
        = Processes::forkProcessNoWait(program, tool->arguments, QString(), Processes::FAST_EXIT_EXPECTED, Processes::RUN_AS_CURRENT_USER);
    if (started.ok)
        return started;
    qWarning().noquote() << "Failed to open the proxy settings:" << started.error;
    // systemExecutable can return a fallback path it has not checked, so a missing file is told
    // apart here from a tool that was present but failed.
    if (!QFileInfo::exists(program))
        return errorResult(QStringLiteral("No program to change the proxy was found. ") + PROXY_SETTINGS_INSTEAD);
    return errorResult(QFileInfo(program).fileName() + QStringLiteral(" did not open the network settings. ") + PROXY_SETTINGS_INSTEAD);
}
