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

    bool isDebug() const { return debug; }
    bool isLoggingEnabled() const { return loggingEnabled; }
    bool isMinimize() const { return minimize; }
    bool isUpdateFailed() const { return updateFailed; }
    bool isWindowMode() const { return windowMode; }
    bool isUninstallMode() const { return uninstallMode; }
    bool isInstallMode() const { return installMode; }
    bool isIntegrateIntoSystem() const { return integrateIntoSystem; }
    bool isInternalDumpFeed() const { return internalDumpFeed; }
    bool isInternalHeadless() const { return internalHeadless; }
    QString getInstallTarget() const { return installTarget; }
    QString getLogPath() const { return logPath; }
    qint64 getWaitForPid() const { return waitForPid; }
    int getInternalWebSocketPort() const { return webSocketPort; }
    // The arguments that are no option nor an option's value: the URLs a
    // desktop hands the program (a link of its scheme opened in a browser).
    QStringList getUrls() const { return urls; }

    // The stored factor, or the given one when the stored factor is 0 or less.
    double getDPIOverride(double defaultFactor) const;

    // True for any text that starts with "-".
    bool canBeOption(const QString& argument) const;
    // True for "-d" and for the name of one of the program's own options,
    // with or without a leading "--".
    bool hasOption(const QString& argument) const;

private:
    bool debug = false;
    bool loggingEnabled = true;
    bool minimize = false;
    bool updateFailed = false;
    bool windowMode = false;
    bool uninstallMode = false;
    bool installMode = false;
    bool integrateIntoSystem = false;
    QString installTarget;
    double dpi = -1.0;
    QString logPath;
    qint64 waitForPid = -1;
    bool internalDumpFeed = false;
    bool internalHeadless = false;
    int webSocketPort = -1;
    QStringList optionNames;
    QStringList urls;
};
