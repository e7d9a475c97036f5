#include "foundation/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDebug>

#include <vector>

namespace {

QCommandLineOption makeOption(const QStringList& names, const QString& description, const QString& valueName, bool shownInHelp)
{
    QCommandLineOption option(names, description, valueName);
    if (!shownInHelp)
        option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

} // namespace

CommandLine::CommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Halvorn Desktop Applications Launcher"));
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption helpOption = parser.addHelpOption();

    const QCommandLineOption minimizeOption
        = makeOption({ QStringLiteral("minimize") }, QStringLiteral("Minimizes window on start."), {}, true);
    const QCommandLineOption installTargetOption = makeOption(
        { QStringLiteral("install-target") }, QStringLiteral("Installs app at given target path."), QStringLiteral("path"), false);
    const QCommandLineOption debugOption
        = makeOption({ QStringLiteral("d"), QStringLiteral("debug") }, QStringLiteral("Enables debug mode."), {}, false);
    const QCommandLineOption windowModeOption
        = makeOption({ QStringLiteral("window-mode") }, QStringLiteral("Forces window mode."), {}, true);
    const QCommandLineOption integrateOption = makeOption({ QStringLiteral("integrate-into-system") },
        QStringLiteral("Run OS-specific system integrations (like menu entries, auto start etc) and exit."), {}, false);
    const QCommandLineOption installOption
        = makeOption({ QStringLiteral("install") }, QStringLiteral("Run after application is installed."), {}, false);
    const QCommandLineOption uninstallOption
        = makeOption({ QStringLiteral("uninstall") }, QStringLiteral("Run before application is uninstalled."), {}, false);
    const QCommandLineOption updateFailedOption
        = makeOption({ QStringLiteral("update-failed") }, QStringLiteral("Run when update failed."), {}, false);
    const QCommandLineOption updateSuccessfulOption
        = makeOption({ QStringLiteral("update-successful") }, QStringLiteral("Run when update succeeded."), {}, false);
    const QCommandLineOption updateChannelOption = makeOption({ QStringLiteral("update-channel") },
        QStringLiteral("OBSOLETE: Specifies custom update channel."), QStringLiteral("channelId"), false);
    const QCommandLineOption dpiOption
        = makeOption({ QStringLiteral("dpi") }, QStringLiteral("Specifies custom dpi factor."), QStringLiteral("dpi"), true);
    const QCommandLineOption logPathOption
        = makeOption({ QStringLiteral("log-path") }, QStringLiteral("Set custom log directory."), QStringLiteral("path"), true);
    const QCommandLineOption noLogOption = makeOption({ QStringLiteral("no-log") }, QStringLiteral("Disable logging."), {}, true);
    const QCommandLineOption waitForPidOption = makeOption(
        { QStringLiteral("wait-for-pid") }, QStringLiteral("Wait for process with given pid to exit."), QStringLiteral("PID"), false);
    const QCommandLineOption dumpFeedOption
        = makeOption({ QStringLiteral("internal-dump-feed") }, QStringLiteral("Dumps latest feed"), {}, false);
    const QCommandLineOption headlessOption
        = makeOption({ QStringLiteral("internal-headless") }, QStringLiteral("Internal headless mode"), {}, false);
    const QCommandLineOption webSocketPortOption
        = makeOption({ QStringLiteral("ws-port") }, QStringLiteral("Internal web socket port"), QStringLiteral("ws-port"), false);

    const std::vector<QCommandLineOption> options { minimizeOption, installTargetOption, debugOption, windowModeOption, integrateOption,
        installOption, uninstallOption, updateFailedOption, updateSuccessfulOption, updateChannelOption, dpiOption, logPathOption,
        noLogOption, waitForPidOption, dumpFeedOption, headlessOption, webSocketPortOption };
    for (const QCommandLineOption& option : options)
        parser.addOption(option);

    // A failed parse (say, an option without its value) is not fatal: whatever
    // the parser did recognise is used.
    parser.parse(arguments);

    if (parser.isSet(versionOption))
        parser.showVersion();
    if (parser.isSet(helpOption))
        parser.showHelp(0);

    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty())
        qWarning() << "Unknown command-line options:" << unknown;

    for (const QCommandLineOption& option : options)
        m_optionNames += option.names();
    m_urls = parser.positionalArguments();

    m_debug = parser.isSet(debugOption);
    m_minimize = parser.isSet(minimizeOption);
    m_updateFailed = parser.isSet(updateFailedOption);
    m_windowMode = parser.isSet(windowModeOption);
    m_uninstallMode = parser.isSet(uninstallOption);
    m_installMode = parser.isSet(installOption);
    m_integrateIntoSystem = parser.isSet(integrateOption);
    m_installTarget = parser.value(installTargetOption);
    m_logPath = parser.value(logPathOption);
    m_loggingEnabled = !parser.isSet(noLogOption);

    if (parser.isSet(waitForPidOption)) {
        const QString value = parser.value(waitForPidOption);
        bool ok = false;
        const qint64 pid = value.toLongLong(&ok, 10);
        if (!ok || pid < 0) {
            qWarning() << "Unable to convert --wait-for-pid argument" << value << " to unsigned integer";
            m_waitForPid = -1;
        } else {
            m_waitForPid = pid;
        }
    }

    if (parser.isSet(dpiOption)) {
        m_dpi = -1.0;
        const QString value = parser.value(dpiOption);
        if (!value.isEmpty()) {
            bool ok = false;
            const double factor = value.toDouble(&ok);
            m_dpi = ok ? factor : -1.0;
        }
    }

    m_internalDumpFeed = parser.isSet(dumpFeedOption);
    m_internalHeadless = parser.isSet(headlessOption);
    m_webSocketPort = -1;
    if (parser.isSet(webSocketPortOption)) {
        bool ok = false;
        const int port = parser.value(webSocketPortOption).trimmed().toInt(&ok, 10);
        m_webSocketPort = ok ? port : -1;
    }
}

double CommandLine::getDPIOverride(double defaultFactor) const
{
    // Written so that a stored factor that is not a number counts as set.
    if (m_dpi <= 0.0)
        return defaultFactor;
    return m_dpi;
}

bool CommandLine::canBeOption(const QString& argument) const { return argument.startsWith(QLatin1Char('-')); }

bool CommandLine::hasOption(const QString& argument) const
{
    if (argument == QLatin1String("-d"))
        return true;
    const QString name = argument.startsWith(QLatin1String("--")) ? argument.mid(2) : argument;
    return m_optionNames.contains(name, Qt::CaseSensitive);
}
