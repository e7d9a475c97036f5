#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The program's arguments, parsed once at start-up and read-only afterwards.
// Nothing here fails: a bad value keeps the default (and, for unknown options
// and a bad process id, logs a warning). The version and help options end the
// process with exit code 0 from inside the constructor.
class CommandLine : public QObject {
    Q_OBJECT

public:
    explicit CommandLine(const QStringList& arguments);

    bool isDebug() const { return m_debug; }
    bool isLoggingEnabled() const { return m_loggingEnabled; }
    bool isMinimize() const { return m_minimize; }
    bool isUpdateFailed() const { return m_updateFailed; }
    bool isWindowMode() const { return m_windowMode; }
    bool isUninstallMode() const { return m_uninstallMode; }
    bool isInstallMode() const { return m_installMode; }
    bool isIntegrateIntoSystem() const { return m_integrateIntoSystem; }
    bool isInternalDumpFeed() const { return m_internalDumpFeed; }
    bool isInternalHeadless() const { return m_internalHeadless; }
    QString getInstallTarget() const { return m_installTarget; }
    QString getLogPath() const { return m_logPath; }
    qint64 getWaitForPid() const { return m_waitForPid; }
    int getInternalWebSocketPort() const { return m_webSocketPort; }
    // The arguments that are no option nor an option's value: the URLs a
    // desktop hands the program (a link of its scheme opened in a browser).
    QStringList getUrls() const { return m_urls; }
    // The options of the user's that set how the program runs (window, scale,
    // logging, debug), each with its value, a log path made absolute: what a
    // start hands on to the process that continues in its place.
    QStringList getOptionsToPassOn() const { return m_optionsToPassOn; }

    // The stored factor, or the given one when the stored factor is 0 or less.
    double getDPIOverride(double defaultFactor) const;

    // True for any text that starts with "-".
    bool canBeOption(const QString& argument) const;
    // True for "-d" and for the name of one of the program's own options,
    // with or without a leading "--".
    bool hasOption(const QString& argument) const;

private:
    bool m_debug = false;
    bool m_loggingEnabled = true;
    bool m_minimize = false;
    bool m_updateFailed = false;
    bool m_windowMode = false;
    bool m_uninstallMode = false;
    bool m_installMode = false;
    bool m_integrateIntoSystem = false;
    QString m_installTarget;
    double m_dpi = -1.0;
    QString m_logPath;
    qint64 m_waitForPid = -1;
    bool m_internalDumpFeed = false;
    bool m_internalHeadless = false;
    int m_webSocketPort = -1;
    QStringList m_optionNames;
    QStringList m_urls;
    QStringList m_optionsToPassOn;
};
