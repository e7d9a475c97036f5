#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// One run of the program as a process, with a HOME of its own (shared by
// the runs that should see one another) and its log in a folder of the test.
class ProgramRun {
public:
    explicit ProgramRun(const QString& home, const QString& program = QStringLiteral(AMBREL_PROGRAM));
    ~ProgramRun();

    QProcessEnvironment& environment() { return m_environment; }
    // Every service of the publisher (feeds, packages, account, statistics,
    // support) at `server`: no run depends on looking up a name.
    void useServicesAt(const QString& server);
    // Starts the program through `command`, which gets the program and its
    // arguments after its own (a private namespace, say).
    void wrapIn(const QStringList& command) { m_wrapper = command; }
    void start(const QStringList& arguments = {});
    // Without the log folder argument (the log goes to the program's default
    // place below HOME), with only the given arguments.
    void startBare(const QStringList& arguments = {});
    // Waits until the log holds text; false after the time-out or when the
    // program ended first.
    bool waitForLog(const QString& text, int timeoutMs = 30000);
    QString log() const;
    QString standardError() const;
    // The run's state, the end of its log and of its standard error, for a
    // failure message.
    QString diagnostics() const;
    QString logPath() const { return m_logDir.filePath(QStringLiteral("log.txt")); }
    // True once the run has ended, also when it had before the call.
    bool waitForExit(int timeoutMs = 30000);
    // The program's own exit status. The leak check runs after main returned;
    // when the checker itself broke down there (its tracer thread caught a
    // signal while stopping the engine's exiting threads, seen under heavy
    // load), the process status is the checker's, and the program's own is
    // the one its log gave at its end.
    int exitCode() const;
    // The leak check at exit failed to run: no finding either way.
    bool leakCheckerBroke() const;
    bool crashed() const { return m_process.exitStatus() != QProcess::NormalExit; }
    qint64 pid() const { return m_process.processId(); }
    QByteArray standardOutput() { return m_process.readAllStandardOutput(); }
    // Ends the run if it still runs.
    void stop();

private:
    QString m_program;
    QStringList m_wrapper;
    QTemporaryDir m_logDir;
    QProcessEnvironment m_environment;
    QProcess m_process;
};

// A HOME folder with the XDG folders below it, as the program expects.
QProcessEnvironment privateHomeEnvironment(const QString& home);
