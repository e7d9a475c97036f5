/*
 * Starts a program detached from the caller by forking twice and putting it in a new session.
 * start() prepares texts and output files before the first fork, because the new processes may
 * make only async-signal-safe calls. The intermediate process sends the program's id through one
 * pipe, then its early end if that is watched for; a failed exec is reported through the other
 * pipe. The caller closes its write ends, waits for the intermediate process and reads both pipes
 * to choose the result.
 */
#include "foundation/DetachedStart.h"

#include "foundation/FileDescriptor.h"

#include <QFile>
#include <QStringList>

#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Null-terminated pointers into texts that live as long as this object.
class TextArray {
public:
    explicit TextArray(std::vector<QByteArray> texts)
        : m_texts(std::move(texts))
    {
        // execve() wants writable pointers, hence data(). The texts must not change after this, or
        // the pointers would no longer hold.
        for (QByteArray& text : m_texts)
            m_pointers.push_back(text.data());
        m_pointers.push_back(nullptr);
    }
    char* const* pointers() const { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_texts;
    std::vector<char*> m_pointers;
};

// Close-on-exec keeps this descriptor itself out of the started program. A file created here is
// readable and writable by its owner only.
int openOutput(const QString& path) { return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); }

bool readAll(int fd, void* buffer, size_t size)
{
    auto* bytes = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file before all bytes arrived gives false, which start() relies on to tell that
        // nothing was reported.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Gives up without a word on an error; the reading side notices, as its readAll() then returns
// false.
void writeAll(int fd, const void* buffer, size_t size)
{
    const auto* bytes = static_cast<const char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

// Runs in the new process: async-signal-safe calls only. Returns only on failure.
// Runs in the intermediate process: async-signal-safe calls only. The
// program's wait status once it ended within waitMs, else STILL_RUNNING.
constexpr int STILL_RUNNING = -1;
// 20 ms between two checks.
constexpr long EARLY_EXIT_POLL_NS = 20L * 1000 * 1000;

// waitpid() works only on a process's own children, so this has to run in the intermediate process
// and not in the caller.
int watchEarlyExit(pid_t program, int waitMs)
{
    // With a waitMs of 50 the checks come at about 0, 20 and 40 ms, and the last pause ends at
    // about 60 ms.
    for (long waited = 0; waited <= waitMs * 1000000L; waited += EARLY_EXIT_POLL_NS) {
        int status = 0;
        const pid_t ended = ::waitpid(program, &status, WNOHANG);
        if (ended == program)
            return status;
        if (ended < 0 && errno != EINTR)
            return STILL_RUNNING;
        const timespec pause { 0, EARLY_EXIT_POLL_NS };
        ::nanosleep(&pause, nullptr);
    }
    return STILL_RUNNING;
}

// When this returns, errno still tells which step failed, and the caller sends it through the
// pipe.
void execute(const char* program, char* const* argv, char* const* envp, const char* directory, int output, int error)
{
    // An ignored signal stays ignored across exec, and the mask is the
    // starting thread's: the program gets the defaults.
    struct sigaction byDefault;
    std::memset(&byDefault, 0, sizeof(byDefault));
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The copies made by dup2() do not carry close-on-exec, so the program keeps its two outputs
    // when the original descriptors close.
    if (::dup2(output, STDOUT_FILENO) < 0 || ::dup2(error, STDERR_FILENO) < 0)
        return;
    // An empty directory leaves the program in the caller's working directory.
    if (directory[0] != '\0' && ::chdir(directory) != 0)
        return;
    ::execve(program, argv, envp);
}

// The last line a program that ended wrote to its error output, as ": "
// and the line, or nothing: an opener says there why it opened nothing.
QString lastWords(const QString& errorFile)
{
    constexpr qint64 TAIL_BYTES = 2048;
    constexpr int MAX_LENGTH = 400;
    QFile file(errorFile);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Reading only the tail keeps a large error file cheap; the first line read may then be cut.
    if (file.size() > TAIL_BYTES)
        file.seek(file.size() - TAIL_BYTES);
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Goes backwards past blank lines: "no browser\n  \n" gives ": no browser".
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString text = line->trimmed();
        if (!text.isEmpty())
            return QStringLiteral(": ") + text.left(MAX_LENGTH);
    }
    return QString();
}

} // namespace

Result<qint64> DetachedStart::start(const Request& request)
{
    // By convention the first argument is the program itself.
    std::vector<QByteArray> arguments { QFile::encodeName(request.program) };
    for (const QString& argument : request.arguments)
        arguments.push_back(QFile::encodeName(argument));
    std::vector<QByteArray> variables;
    for (const QString& variable : request.environment.toStringList())
        variables.push_back(variable.toLocal8Bit());
    const TextArray argv(std::move(arguments));
    const TextArray envp(std::move(variables));
    const QByteArray program = QFile::encodeName(request.program);
    const QByteArray directory = QFile::encodeName(request.workingDirectory);

    const FileDescriptor output(openOutput(request.standardOutputFile));
    const FileDescriptor error(openOutput(request.standardErrorFile));
    if (output.get() < 0 || error.get() < 0)
        return errorResult(QStringLiteral("Cannot create the output files of ") + request.program + QStringLiteral(": ")
            + QString::fromLocal8Bit(std::strerror(errno)));
    // The program's start reports a failed exec through the first pipe (which
    // its start closes), the intermediate process the program's id and then
    // its early end, when watched for, through the second.
    int started[2];
    int pid[2];
    if (::pipe2(started, O_CLOEXEC) != 0)
        return errorResult(QStringLiteral("Cannot make a pipe: ") + QString::fromLocal8Bit(std::strerror(errno)));
    FileDescriptor startedRead(started[0]);
    FileDescriptor startedWrite(started[1]);
    if (::pipe2(pid, O_CLOEXEC) != 0)
        return errorResult(QStringLiteral("Cannot make a pipe: ") + QString::fromLocal8Bit(std::strerror(errno)));
    FileDescriptor pidRead(pid[0]);
    FileDescriptor pidWrite(pid[1]);
    // Zero or less turns the watch for an early end off.
    const int earlyExitWaitMs = qMax(0, request.earlyExitWaitMs);

    const pid_t intermediate = ::fork();
    // The new session takes the program out of the caller's terminal and process group. Both new
    // processes leave by _exit(), so that exit handlers and buffers copied from the caller do not
    // run or get flushed a second time.
    if (intermediate == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            execute(program.constData(), argv.pointers(), envp.pointers(), directory.constData(), output.get(), error.get());
            // Saved at once, before another call can change errno.
            const int failure = errno;
            writeAll(startedWrite.get(), &failure, sizeof(failure));
            ::_exit(127);
        }
        // A failed second fork is sent as -1, which the caller turns into an error.
        writeAll(pidWrite.get(), &grandchild, sizeof(grandchild));
        if (earlyExitWaitMs > 0 && grandchild > 0) {
            const int status = watchEarlyExit(grandchild, earlyExitWaitMs);
            writeAll(pidWrite.get(), &status, sizeof(status));
        }
        ::_exit(0);
    }
    if (intermediate < 0)
        return errorResult(
            QStringLiteral("Cannot start ") + request.program + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
    // A pipe reports end of file only once all its write ends are closed. With its own still open,
    // the caller would wait forever in readAll() after a successful exec.
    startedWrite.reset();
    pidWrite.reset();
    // Reaps the intermediate process so that no zombie stays, which takes as long as the watch
    // does. Reading afterwards works because the few bytes written fit in the pipes' buffers.
    while (::waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) { }

    pid_t startedPid = -1;
    if (!readAll(pidRead.get(), &startedPid, sizeof(startedPid)) || startedPid < 0)
        return errorResult(QStringLiteral("Cannot start ") + request.program);
    int failure = 0;
    // A successful exec closes the write end, so nothing arrives; a whole number means that exec
    // or a step before it failed. This comes before the early-end check, where the same failure
    // would show only as status 127.
    if (readAll(startedRead.get(), &failure, sizeof(failure)))
        return errorResult(
            QStringLiteral("Cannot start ") + request.program + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(failure)));
    int status = STILL_RUNNING;
    if (earlyExitWaitMs > 0 && readAll(pidRead.get(), &status, sizeof(status)) && status != STILL_RUNNING) {
        // Ending early with status 0 is a success, as with an opener that hands its target over
        // and leaves.
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            return errorResult(QStringLiteral("%1 ended with status %2").arg(request.program).arg(WEXITSTATUS(status))
                + lastWords(request.standardErrorFile));
        if (WIFSIGNALED(status))
            return errorResult(QStringLiteral("%1 ended by signal %2").arg(request.program).arg(WTERMSIG(status)));
    }
    // The program may already have ended by now, so the id need not belong to a running process.
    return valueResult(qint64(startedPid));
}
