/*
 * Turns the argument list into plain fields in one pass, inside the constructor. The options are
 * built as one table, whose two lists decide which are registered with the parser and which are
 * handed on to a following process. Once the arguments are parsed, flags are copied straight into
 * fields, while the process id, scale and port go through small converters that give -1 for a
 * missing or malformed value. The parser and the table end with the constructor, so later queries
 * read only the stored fields.
 */
#include "foundation/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDebug>
#include <QFileInfo>

#include <vector>

namespace {

QCommandLineOption makeOption(const QStringList& names, const QString& description, const QString& valueName, bool shownInHelp)
{
    QCommandLineOption option(names, description, valueName);
    // A hidden option still parses like the others; only the help text leaves it out.
    if (!shownInHelp)
        option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

// The program's own options, in the order of its help text.
struct Options {
    QCommandLineOption minimize = makeOption({ QStringLiteral("minimize") }, QStringLiteral("Minimizes window on start."), {}, true);
    QCommandLineOption installTarget = makeOption(
        { QStringLiteral("install-target") }, QStringLiteral("Installs app at given target path."), QStringLiteral("path"), false);
    QCommandLineOption debug
        = makeOption({ QStringLiteral("d"), QStringLiteral("debug") }, QStringLiteral("Enables debug mode."), {}, false);
    QCommandLineOption windowMode = makeOption({ QStringLiteral("window-mode") }, QStringLiteral("Forces window mode."), {}, true);
    QCommandLineOption integrate = makeOption({ QStringLiteral("integrate-into-system") },
        QStringLiteral("Run OS-specific system integrations (like menu entries, auto start etc) and exit."), {}, false);
    QCommandLineOption install
        = makeOption({ QStringLiteral("install") }, QStringLiteral("Run after application is installed."), {}, false);
    QCommandLineOption uninstall
        = makeOption({ QStringLiteral("uninstall") }, QStringLiteral("Run before application is uninstalled."), {}, false);
    QCommandLineOption updateFailed = makeOption({ QStringLiteral("update-failed") }, QStringLiteral("Run when update failed."), {}, false);
    QCommandLineOption updateSuccessful
        = makeOption({ QStringLiteral("update-successful") }, QStringLiteral("Run when update succeeded."), {}, false);
    // Registered so that its value is taken along with it; were the option unknown, the value
    // would end up among the positional arguments, which are stored as URLs.
    QCommandLineOption updateChannel = makeOption({ QStringLiteral("update-channel") },
        QStringLiteral("OBSOLETE: Specifies custom update channel."), QStringLiteral("channelId"), false);
    QCommandLineOption dpi
        = makeOption({ QStringLiteral("dpi") }, QStringLiteral("Specifies custom dpi factor."), QStringLiteral("dpi"), true);
    QCommandLineOption logPath
        = makeOption({ QStringLiteral("log-path") }, QStringLiteral("Set custom log directory."), QStringLiteral("path"), true);
    QCommandLineOption noLog = makeOption({ QStringLiteral("no-log") }, QStringLiteral("Disable logging."), {}, true);
    QCommandLineOption waitForPid = makeOption(
        { QStringLiteral("wait-for-pid") }, QStringLiteral("Wait for process with given pid to exit."), QStringLiteral("PID"), false);
    QCommandLineOption dumpFeed = makeOption({ QStringLiteral("internal-dump-feed") }, QStringLiteral("Dumps latest feed"), {}, false);
    QCommandLineOption headless = makeOption({ QStringLiteral("internal-headless") }, QStringLiteral("Internal headless mode"), {}, false);
    QCommandLineOption webSocketPort
        = makeOption({ QStringLiteral("ws-port") }, QStringLiteral("Internal web socket port"), QStringLiteral("ws-port"), false);

    // An option missing from this list is not registered: the parser would report it as unknown,
    // and isSet() on it would be false.
    std::vector<QCommandLineOption> all() const
    {
        return { minimize, installTarget, debug, windowMode, integrate, install, uninstall, updateFailed, updateSuccessful, updateChannel,
            dpi, logPath, noLog, waitForPid, dumpFeed, headless, webSocketPort };
    }

    // How the user wants the program to run, not what this one start is for.
    std::vector<QCommandLineOption> passedOn() const { return { minimize, debug, windowMode, dpi, logPath, noLog }; }
};

// Each option given, in its long form, with its value; a log path absolute,
// since the next process runs in another folder.
QStringList optionsToPassOn(const QCommandLineParser& parser, const Options& options)
{
    QStringList passed;
    for (const QCommandLineOption& option : options.passedOn()) {
        if (!parser.isSet(option))
            continue;
        // The last name has to be the long one: debug lists "d" before "debug", so it is passed as
        // "--debug" even when the user typed "-d".
        passed << QStringLiteral("--") + option.names().constLast();
        // An empty value name marks a plain flag, which has no second argument to add.
        if (option.valueName().isEmpty())
            continue;
        const QString value = parser.value(option);
        // Options are compared by their names, as QCommandLineOption has no equality operator. A
        // relative "logs" given while in /home/u is passed as "/home/u/logs"; other values go on
        // as typed.
        passed << (option.names() == options.logPath.names() && !value.isEmpty() ? QFileInfo(value).absoluteFilePath() : value);
    }
    return passed;
}

// The process id to wait for; -1 when none is given or it is not one.
qint64 pidValue(const QCommandLineParser& parser, const QCommandLineOption& option)
{
    if (!parser.isSet(option))
        return -1;
    const QString value = parser.value(option);
    bool ok = false;
    // Base 10 is fixed, so "0x1f" fails, as does an empty value. Negative numbers are refused as
    // well, which leaves -1 free to mean that there is no process to wait for.
    const qint64 pid = value.toLongLong(&ok, 10);
    if (!ok || pid < 0) {
        qWarning() << "Unable to convert --wait-for-pid argument" << value << " to unsigned integer";
        return -1;
    }
    return pid;
}

// The scale factor given; -1 when none is, or it is not a number.
double dpiValue(const QCommandLineParser& parser, const QCommandLineOption& option)
{
    const QString value = parser.isSet(option) ? parser.value(option) : QString();
    bool ok = false;
    // An unset option arrives here as an empty string, whose conversion fails, so it takes the
    // same way to -1 as "abc" does.
    const double factor = value.toDouble(&ok);
    return ok ? factor : -1.0;
}

// The port given; -1 when none is, or it is not a number.
int portValue(const QCommandLineParser& parser, const QCommandLineOption& option)
{
    if (!parser.isSet(option))
        return -1;
    bool ok = false;
    // A number too large for an int fails just as a word does and gives -1.
    const int port = parser.value(option).trimmed().toInt(&ok, 10);
    return ok ? port : -1;
}

} // namespace

// The first entry must be the program's name, as the parser skips it.
CommandLine::CommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Halvorn Desktop Applications Launcher"));
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption helpOption = parser.addHelpOption();
    const Options options;
    // Registration has to come before parse(), which tells an option's value from a positional
    // argument only by the options it knows.
    for (const QCommandLineOption& option : options.all())
        parser.addOption(option);

    // A failed parse (say, an option without its value) is not fatal: whatever
    // the parser did recognise is used.
    parser.parse(arguments);

    // showVersion() does not return, so with both options given the version is printed and the
    // help is not.
    if (parser.isSet(versionOption))
        parser.showVersion();
    if (parser.isSet(helpOption))
        parser.showHelp(0);

    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty())
        qWarning() << "Unknown command-line options:" << unknown;

    // Collects names without dashes, both "d" and "debug" for the debug option. The version and
    // help options are not in the table, so hasOption() is false for them.
    for (const QCommandLineOption& option : options.all())
        m_optionNames += option.names();
    m_urls = parser.positionalArguments();

    m_debug = parser.isSet(options.debug);
    m_minimize = parser.isSet(options.minimize);
    m_updateFailed = parser.isSet(options.updateFailed);
    m_windowMode = parser.isSet(options.windowMode);
    m_uninstallMode = parser.isSet(options.uninstall);
    m_installMode = parser.isSet(options.install);
    m_integrateIntoSystem = parser.isSet(options.integrate);
    m_installTarget = parser.value(options.installTarget);
    m_logPath = parser.value(options.logPath);
    m_loggingEnabled = !parser.isSet(options.noLog);
    m_waitForPid = pidValue(parser, options.waitForPid);
    m_dpi = dpiValue(parser, options.dpi);
    m_internalDumpFeed = parser.isSet(options.dumpFeed);
    m_internalHeadless = parser.isSet(options.headless);
    m_webSocketPort = portValue(parser, options.webSocketPort);
    // Done at start-up because a relative log path is resolved against the current folder, which
    // may change later. m_logPath itself keeps the path as typed.
    m_optionsToPassOn = optionsToPassOn(parser, options);
}

// The unset value of -1 falls under the same test as a given 0: both yield the default, while
// "--dpi 1.5" yields 1.5.
double CommandLine::getDPIOverride(double defaultFactor) const
{
    // Written so that a stored factor that is not a number counts as set.
    if (m_dpi <= 0.0)
        return defaultFactor;
    return m_dpi;
}

// A lone "-" and a negative number such as "-5" count too.
bool CommandLine::canBeOption(const QString& argument) const { return argument.startsWith(QLatin1Char('-')); }

bool CommandLine::hasOption(const QString& argument) const
{
    // Needs a case of its own: only a double dash is cut off below, so "-d" would not match the
    // stored "d".
    if (argument == QLatin1String("-d"))
        return true;
    const QString name = argument.startsWith(QLatin1String("--")) ? argument.mid(2) : argument;
    // The whole text is compared, so "--dpi" is found but "--dpi=2" is not.
    return m_optionNames.contains(name, Qt::CaseSensitive);
}
