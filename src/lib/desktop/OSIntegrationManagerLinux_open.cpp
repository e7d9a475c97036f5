#include "desktop/OSIntegrationManagerLinux.h"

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
const QString OPENER = QStringLiteral("xdg-open");

Result<void> startDetached(const QString& program, const QStringList& arguments)
{
    return Processes::forkProcessNoWait(program, arguments, QString(), Processes::NO_FAST_EXIT_EXPECTED, Processes::RUN_AS_CURRENT_USER);
}

// Starts the first candidate found on the search path; when none is, tries
// the first one in /usr/bin.
Result<void> runSystemExecutable(const QStringList& candidates, const QStringList& arguments)
{
    for (const QString& candidate : candidates) {
        const QString program = QStandardPaths::findExecutable(candidate);
        if (!program.isEmpty())
            return startDetached(program, arguments);
    }
    return startDetached(QStringLiteral("/usr/bin/") + candidates.first(), arguments);
}

struct ProxySettingsTool {
    QStringList candidates;
    QStringList arguments;
};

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
    const QString fileManager = QStandardPaths::findExecutable(FILE_MANAGER);
    if (!fileManager.isEmpty())
        return startDetached(fileManager, { path });
    const QString folder = QFileInfo(path).absolutePath();
    QString opener = QStandardPaths::findExecutable(OPENER);
    if (opener.isEmpty())
        opener = OPENER;
    return startDetached(opener, { folder });
}

QString OSIntegrationManagerLinux::getFileManagerName()
{
    if (!QStandardPaths::findExecutable(FILE_MANAGER).isEmpty())
        return QStringLiteral("Nautilus");
    return QStringLiteral("File Manager");
}

void OSIntegrationManagerLinux::openSystemProxySettings()
{
    const QString desktop = QProcessEnvironment::systemEnvironment().value(QStringLiteral("XDG_CURRENT_DESKTOP"));
    const std::optional<ProxySettingsTool> tool = proxySettingsToolFor(desktop);
    if (!tool.has_value()) {
        qWarning() << "Unknown desktop environment" << desktop;
        return;
    }
    const Result<void> started = runSystemExecutable(tool->candidates, tool->arguments);
    if (!started.ok)
        qWarning().noquote() << "Failed to open the proxy settings:" << started.error;
}
