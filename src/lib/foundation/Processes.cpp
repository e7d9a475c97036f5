#include "foundation/Processes.h"

#include "foundation/ChildProcess.h"
#include "foundation/DetachedStart.h"
#include "foundation/LogText.h"
#include "foundation/Logging.h"
#include "foundation/OS.h"
#include "foundation/OwnerOnlyAccess.h"
#include "foundation/ProcessEnvironment.h"
#include "foundation/ProcessGroupWarden.h"
#include "foundation/ProgramTemporaryDir.h"
#include "foundation/TextDecoding.h"
#include "foundation/Win32Integration.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QThread>

#include <memory>

#include <csignal>
#include <limits>
#include <sys/types.h>

namespace {

// Waits for the process's end in slices of a second rather than in one
// wait: the end is noticed through a signal, and a signal that arrives
// while a thread is about to block (under a thread checker, which defers
// signals) would otherwise be seen only when the whole timeout has passed.
bool waitInSlices(QProcess& process, int timeoutMs)
{
    constexpr int SLICE_MS = 1000;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const qint64 left = timeoutMs < 0 ? SLICE_MS : timeoutMs - waited.elapsed();
        if (left <= 0)
            return process.state() == QProcess::NotRunning;
        if (process.waitForFinished(int(qMin<qint64>(left, SLICE_MS))) || process.state() == QProcess::NotRunning)
            return true;
    }
}

constexpr int MAX_START_WAIT_MS = 60000;

// Hands one channel's output to its callback as whole lines. A read may end
// in the middle of a line (or of a UTF-8 sequence); that piece waits for the
// rest, so callers never see a word cut in two.
class LineDelivery {
public:
    LineDelivery(QProcess& process, QProcess::ProcessChannel channel, const Processes::LineCallback& callback)
        : m_process(process)
        , m_channel(channel)
        , m_callback(callback)
    {
    }

    void readAvailable()
    {
        m_process.setReadChannel(m_channel);
        m_pending += m_process.readAll();
        int start = 0;
        for (int end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n', start)) {
            deliver(m_pending.mid(start, end - start));
            start = end + 1;
        }
        m_pending.remove(0, start);
    }

    // At the end of the run an unfinished last line still counts.
    void finish()
    {
        readAvailable();
        if (!m_pending.isEmpty())
            deliver(m_pending);
        m_pending.clear();
        m_process.closeReadChannel(m_channel);
    }

private:
    void deliver(const QByteArray& line)
    {
        const QString text = fromUtf8UpToNul(line).remove(QLatin1Char('\r'));
        m_callback(text);
        qDebug().noquote() << " " << text;
    }

    QProcess& m_process;
    QProcess::ProcessChannel m_channel;
    const Processes::LineCallback& m_callback;
    QByteArray m_pending;
};

// Kills a running child when the application quits. The signal arrives on the
// main thread while the run waits on its own thread, so the child is reached
// by its id under a lock that the run takes before it lets the child go.
class KillOnQuit {
public:
    explicit KillOnQuit(qint64 pid)
        : m_state(std::make_shared<State>())
    {
        m_state->pid = pid;
        if (QCoreApplication* app = QCoreApplication::instance()) {
            std::shared_ptr<State> state = m_state;
            m_connection = QObject::connect(app, &QCoreApplication::aboutToQuit, [state] {
                QMutexLocker locker(&state->mutex);
                if (state->pid > 0)
                    ::kill(static_cast<pid_t>(state->pid), SIGKILL);
            });
        }
    }

    ~KillOnQuit() { QObject::disconnect(m_connection); }

    // Called once the child has ended, before its id can be reused.
    void release()
    {
        QMutexLocker locker(&m_state->mutex);
        m_state->pid = 0;
    }

private:
    struct State {
        QMutex mutex;
        qint64 pid = 0;
    };
    std::shared_ptr<State> m_state;
    QMetaObject::Connection m_connection;
};

// Hands the channel's whole lines to the callback; without one the output
// goes nowhere, so a talkative child never blocks on a full pipe.
std::unique_ptr<LineDelivery> deliverLines(QProcess& process, QProcess::ProcessChannel channel, const Processes::LineCallback& callback)
{
    const bool standardOutput = channel == QProcess::StandardOutput;
    if (!callback) {
        if (standardOutput)
            process.setStandardOutputFile(QProcess::nullDevice());
        else
            process.setStandardErrorFile(QProcess::nullDevice());
        return nullptr;
    }
    auto delivery = std::make_unique<LineDelivery>(process, channel, callback);
    LineDelivery* target = delivery.get();
    QObject::connect(&process, standardOutput ? &QProcess::readyReadStandardOutput : &QProcess::readyReadStandardError,
        [target] { target->readAvailable(); });
    return delivery;
}

Result<void> startProcess(ChildProcess& process, const QFileInfo& programFile, const QStringList& arguments, int timeoutMs)
{
    // The absolute path keeps the search path out of it: only the named file runs.
    process.start(programFile.absoluteFilePath(), arguments, QIODevice::ReadWrite);
    const int startWaitMs = timeoutMs < 0 ? -1 : qMin(timeoutMs, MAX_START_WAIT_MS);
    if (process.waitForStarted(startWaitMs))
        return valueResult();
    qDebug() << QStringLiteral("Process start with code error: ") + process.errorString();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(-1);
    }
    return errorResult(process.errorString());
}

// Waits for the end; a child still running after timeoutMs is killed.
void waitForEnd(QProcess& process, int timeoutMs)
{
    if (process.state() == QProcess::NotRunning) {
        qDebug() << "Process already finished";
    } else if (!waitInSlices(process, timeoutMs)) {
        qDebug() << "Failed to wait for process finish";
    }
    if (process.state() != QProcess::NotRunning) {
        qDebug() << "Process is still running after timeout" << timeoutMs << "ms. Killing it";
        process.kill();
        process.waitForFinished(-1);
    }
}

Result<void> outcomeOf(const QProcess& process)
{
    if (process.exitCode() != 0) {
        qDebug() << "Process exited with code:" << process.exitCode();
        return errorResult(QStringLiteral("Process exit code: ") + QString::number(process.exitCode()));
    }
    if (process.exitStatus() == QProcess::NormalExit)
        return valueResult();
    qDebug() << "Process exited with error:" << process.errorString();
    return errorResult(process.errorString());
}

Result<void> executeProcessWithInputAndWait(const QString& program, const QStringList& arguments, const QString& workingDirectory,
    const QByteArray& input, const QMap<QString, QString>& environment, bool killOnQuit, int timeoutMs,
    const Processes::LineCallback& stdoutCallback, const Processes::LineCallback& stderrCallback,
    Processes::ChildLifetime lifetime = Processes::MAY_OUTLIVE_PROGRAM)
{
    qInfo() << "Executing" << program << "args" << hideUrlQueries(arguments).join(QLatin1Char('|'));
    const QFileInfo programFile(program);
    if (!programFile.exists())
        return errorResult(QStringLiteral("File is not found: ") + program);

    ChildProcess process(lifetime != Processes::MAY_OUTLIVE_PROGRAM);
    const bool ownGroup = lifetime == Processes::GROUP_ENDS_WITH_PROGRAM;
    std::unique_ptr<ProgramTemporaryDir> temporary;
    QMap<QString, QString> childEnvironment = environment;
    if (ownGroup) {
        process.placeInOwnGroup(ProcessGroupWarden::descriptor());
        temporary = std::make_unique<ProgramTemporaryDir>();
        if (temporary->isValid())
            childEnvironment.insert(QStringLiteral("TMPDIR"), temporary->path());
    }
    process.setProcessEnvironment(prepareUserEnvironment(childEnvironment));
    process.setProcessChannelMode(QProcess::SeparateChannels);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    const std::unique_ptr<LineDelivery> stdoutDelivery = deliverLines(process, QProcess::StandardOutput, stdoutCallback);
    const std::unique_ptr<LineDelivery> stderrDelivery = deliverLines(process, QProcess::StandardError, stderrCallback);
    if (input.isEmpty())
        process.setStandardInputFile(QProcess::nullDevice());
    QObject::connect(&process, &QProcess::errorOccurred, [&process](QProcess::ProcessError error) {
        qDebug() << "Process error occurred:" << process.errorString() << QString::number(error);
    });

    const Result<void> started = startProcess(process, programFile, arguments, timeoutMs);
    if (!started.ok)
        return started;
    qDebug() << "Process started succefully" << program << hideUrlQueries(arguments);

    std::unique_ptr<KillOnQuit> quitGuard;
    if (killOnQuit)
        quitGuard = std::make_unique<KillOnQuit>(process.processId());
    if (!input.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    const pid_t child = static_cast<pid_t>(process.processId());
    waitForEnd(process, timeoutMs);
    if (ownGroup)
        ProcessGroupWarden::endGroup(child);
    if (quitGuard)
        quitGuard->release();

    if (stdoutDelivery)
        stdoutDelivery->finish();
    if (stderrDelivery)
        stderrDelivery->finish();
    return outcomeOf(process);
}

// Only a single positive process id is ever signalled: 0 and negative ids
// would reach whole process groups (-1: every process of the user), and ids
// beyond pid_t would wrap into those.
bool isSingleProcessId(qint64 pid) { return pid > 0 && pid <= std::numeric_limits<pid_t>::max(); }

// Signal 0 tests the id without touching the process; a refusal (another
// user's process) reads as gone, since it is none of ours to wait for.
bool isProcessRunning(qint64 pid) { return isSingleProcessId(pid) && ::kill(static_cast<pid_t>(pid), 0) == 0; }

Result<void> forkProcessOnWindows(
    const QString& program, const QStringList& arguments, const QString& workingDirectory, Processes::RunAsMode runAs)
{
    if (runAs == Processes::RUN_AS_ADMINISTRATOR) {
        qDebug() << "Running under elevation" << program << hideUrlQueries(arguments) << "in" << workingDirectory;
        return Win32Integration::runProcessElevated(program, arguments, workingDirectory);
    }
    const Result<qint64> started = Win32Integration::startProcess(program, arguments, workingDirectory);
    if (!started.ok)
        return errorResult(started.error);
    const qint64 pid = started.value;
    constexpr int CHECK_INTERVAL_MS = 100;
    constexpr int CHECKS = 51;
    for (int check = 0; check < CHECKS; ++check) {
        if (Win32Integration::processHasAtLeastOneVisibleWindow(pid)) {
            qDebug() << "Found at least one visible window for PID" << pid;
            return valueResult();
        }
        if (!isProcessRunning(pid)) {
            qWarning() << "Process exited in less than " << (CHECKS - check) * CHECK_INTERVAL_MS << "ms, PID" << pid;
            return valueResult();
        }
        QThread::msleep(CHECK_INTERVAL_MS);
    }
    qWarning() << "No visible windows where found in" << CHECKS * CHECK_INTERVAL_MS << "ms, PID" << pid;
    return valueResult();
}

} // namespace

Result<void> Processes::executeProcessAndWait(
    const QString& program, const QStringList& arguments, const QString& workingDirectory, int timeoutMs)
{
    return executeProcessWithInputAndWait(
        program, arguments, workingDirectory, QByteArray(), {}, false, timeoutMs, LineCallback(), LineCallback());
}

Result<void> Processes::executeProcessAndWait(const QString& program, const QStringList& arguments, const QString& workingDirectory,
    const LineCallback& stdoutCallback, const LineCallback& stderrCallback, const QMap<QString, QString>& environment)
{
    return executeProcessWithInputAndWait(
        program, arguments, workingDirectory, QByteArray(), environment, false, -1, stdoutCallback, stderrCallback);
}

Result<void> Processes::executeProcessAndWait(const QString& program, const QStringList& arguments, const QString& workingDirectory,
    const QByteArray& input, const QMap<QString, QString>& environment, bool killOnQuit)
{
    return executeProcessWithInputAndWait(
        program, arguments, workingDirectory, input, environment, killOnQuit, -1, LineCallback(), LineCallback());
}

Result<void> Processes::executeProcessAndWait(const QString& program, const QStringList& arguments, const QString& workingDirectory,
    int timeoutMs, const LineCallback& stdoutCallback, const LineCallback& stderrCallback, ChildLifetime lifetime)
{
    return executeProcessWithInputAndWait(
        program, arguments, workingDirectory, QByteArray(), {}, false, timeoutMs, stdoutCallback, stderrCallback, lifetime);
}

Result<void> Processes::forkProcessNoWait(const QString& program, const QStringList& arguments, const QString& workingDirectory,
    ExpectFastExitMode expectFastExit, RunAsMode runAs)
{
    qInfo() << "Executing " << program << "args " << hideUrlQueries(arguments).join(QLatin1Char(' '));
    if (!QFileInfo::exists(program)) {
        qDebug() << "File is not found: " << program;
        return errorResult(QStringLiteral("File is not found: ") + program);
    }
    if (OS::isWindows)
        return forkProcessOnWindows(program, arguments, workingDirectory, runAs);
    if (runAs == RUN_AS_ADMINISTRATOR)
        return errorResult("Run As Administrator is not supported on non-Windows OS");

    DetachedStart::Request request;
    request.program = QFileInfo(program).absoluteFilePath();
    request.arguments = arguments;
    if (workingDirectory.isEmpty()) {
        const QString programDirectory = QFileInfo(program).absolutePath();
        qDebug().noquote() << "Working dir is not specified, using default:" << programDirectory;
        request.workingDirectory = programDirectory;
    } else {
        request.workingDirectory = workingDirectory;
    }
    const QDateTime startTime = QDateTime::currentDateTime();
    request.standardErrorFile = capturedOutputFilePath(program, startTime, QStringLiteral("stderr.txt"));
    request.standardOutputFile = capturedOutputFilePath(program, startTime, QStringLiteral("stdout.txt"));
    // The child would create them open to every local user; made here first, they stay the owner's.
    OwnerOnlyAccess::createFile(request.standardErrorFile);
    OwnerOnlyAccess::createFile(request.standardOutputFile);
    request.environment = prepareUserEnvironment({});
    request.earlyExitWaitMs = expectFastExit == FAST_EXIT_EXPECTED ? FAST_EXIT_WATCH_MS : 0;

    // Not QProcess::startDetached: it allocates memory between fork and exec,
    // which in this many-threaded program can block the new process forever,
    // and the starting worker with it.
    const Result<qint64> started = DetachedStart::start(request);
    if (!started.ok) {
        // The error may quote what the program said about its argument (an address).
        qCritical().noquote() << "Creating process failed:" << hideUrlQuery(started.error);
        return errorResult("Creating process failed");
    }
    qDebug().noquote() << "Process successfully started with PID" << started.value;
    return valueResult();
}

Result<void> Processes::waitForPid(qint64 pid, qint32 timeoutMs, bool killOnTimeout)
{
    qDebug() << "static Result<void> Processes::waitForPid(qint64, qint32, bool)"
             << "Waiting for pid" << pid << "to exit";
    qint64 remainingMs = timeoutMs;
    if (remainingMs >= 1) {
        bool timedOut = false;
        while (isProcessRunning(pid)) {
            qDebug() << "Process " << pid << " is still running. Waiting" << remainingMs << "ms";
            QThread::sleep(1);
            remainingMs -= 1000;
            if (remainingMs < 1) {
                timedOut = true;
                break;
            }
        }
        if (!timedOut) {
            qDebug() << "Process " << pid << " has gone or not accessible";
            return valueResult();
        }
    }
    qDebug() << "Failed to wait for pid " << pid << ". Timeout";
    if (!killOnTimeout)
        return errorResult("Timeout");
    qDebug() << "Killing process pid " << pid;
    if (!isSingleProcessId(pid) || ::kill(static_cast<pid_t>(pid), SIGKILL) != 0)
        return errorResult(QStringLiteral("Failed to kill process %1 on timeout").arg(pid));
    QThread::sleep(1);
    return valueResult();
}

void Processes::cleanupOldStdOutputFiles()
{
    qDebug().noquote() << "cleanupOldStdOutputFiles";
    constexpr qint64 LIFETIME_SECONDS = 172800;
    const QDir logs = getLogsHome();
    const QDateTime now = QDateTime::currentDateTime();
    const QStringList names = logs.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& name : names) {
        if (!name.endsWith(QLatin1String("-stderr.txt"), Qt::CaseInsensitive)
            && !name.endsWith(QLatin1String("-stdout.txt"), Qt::CaseInsensitive))
            continue;
        const QString path = logs.filePath(name);
        const qint64 ageSeconds = QFileInfo(path).lastModified().secsTo(now);
        if (ageSeconds <= LIFETIME_SECONDS)
            continue;
        qDebug() << "Standard output file '" << path << "' is too old, deleting it";
        if (!QFile::remove(path))
            qInfo() << "Unable to delete standard output file '" << path << "', probably it's still in use";
    }
}
