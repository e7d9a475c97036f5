#include "foundation/OurCrashHandler.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Everything the handler needs is prepared when it is installed: a crashed
// process may have a broken heap, locked allocator or half-torn Qt state, so
// the handler itself only calls backtrace, backtrace_symbols_fd, write,
// clone, execv, waitpid and the raw system calls that list and signal the process's
// threads and its descendants, and never goes through a shell.

namespace {

constexpr int MAX_FRAMES = 100;

const char* argv0ForSigHandler = nullptr;
// The executable that addr2line reads; empty when no path is known.
const char* executablePath = "";
// Absolute path of addr2line; empty when it is not installed.
const char* addr2linePath = "";
// Where the main executable is loaded. Position-independent executables are
// loaded at a random address, and addr2line wants addresses relative to the
// file, so frames are shifted by this before they are looked up.
uintptr_t executableLoadBias = 0;
// Set by the first thread that crashes.
std::atomic<bool> crashing { false };
// The signal that holds another thread while a crash is reported.
int holdSignal = 0;

[[noreturn]] void waitForever()
{
    for (;;)
        pause();
}

void holdThread(int) { waitForever(); }

// Holds every other thread where it is: none may end the process (with the
// status the program meant to give it) while this one writes the report.
void holdOtherThreads()
{
    const int tasks = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0)
        return;
    const long self = syscall(SYS_gettid);
    const long process = getpid();
    alignas(8) char entries[4096];
    for (;;) {
        const long length = syscall(SYS_getdents64, tasks, entries, sizeof entries);
        if (length <= 0)
            break;
        // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
        for (long at = 0; at < length;) {
            unsigned short recordLength = 0;
            memcpy(&recordLength, entries + at + 16, sizeof recordLength);
            const char* name = entries + at + 19;
            long thread = 0;
            bool number = *name != '\0';
            for (const char* c = name; *c != '\0'; ++c) {
                number = number && *c >= '0' && *c <= '9';
                thread = thread * 10 + (*c - '0');
            }
            if (number && thread != self)
                syscall(SYS_tgkill, process, thread, holdSignal);
            at += recordLength;
        }
    }
    close(tasks);
}

// Runs inside exit: an exit that comes while a crash is reported waits for
// the handler's abort.
void holdExitWhileCrashing()
{
    if (crashing.load())
        waitForever();
}

int findLoadBias(struct dl_phdr_info* info, size_t, void* data)
{
    // The first object reported is the main executable.
    *static_cast<uintptr_t*>(data) = static_cast<uintptr_t>(info->dlpi_addr);
    return 1;
}

char* keepForever(const QByteArray& text)
{
    char* copy = static_cast<char*>(malloc(static_cast<size_t>(text.size()) + 1));
    if (copy == nullptr)
        return nullptr;
    memcpy(copy, text.constData(), static_cast<size_t>(text.size()));
    copy[text.size()] = '\0';
    return copy;
}

void writeText(int fd, const char* text)
{
    size_t length = strlen(text);
    while (length > 0) {
        const ssize_t written = write(fd, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

// Formats into buffer (at least 24 bytes) without touching the heap.
void formatDecimal(char* buffer, int value)
{
    char digits[16];
    int count = 0;
    unsigned int magnitude = value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int position = 0;
    if (value < 0)
        buffer[position++] = '-';
    while (count > 0)
        buffer[position++] = digits[--count];
    buffer[position] = '\0';
}

void formatHex(char* buffer, uintptr_t value)
{
    char digits[2 * sizeof(uintptr_t)];
    int count = 0;
    do {
        digits[count++] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value != 0);
    int position = 0;
    buffer[position++] = '0';
    buffer[position++] = 'x';
    while (count > 0)
        buffer[position++] = digits[--count];
    buffer[position] = '\0';
}

void printSourceLine(void* frame)
{
    if (addr2linePath[0] == '\0')
        return;
    uintptr_t address = reinterpret_cast<uintptr_t>(frame);
    if (address >= executableLoadBias)
        address -= executableLoadBias;
    char addressText[24];
    formatHex(addressText, address);
    char* const arguments[]
        = { const_cast<char*>("addr2line"), addressText, const_cast<char*>("-e"), const_cast<char*>(executablePath), nullptr };
    // A plain clone, not fork: fork runs the fork handlers, which take the
    // allocator's locks, and a held thread may hold one of them.
    const pid_t child = static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
    if (child == 0) {
        execv(addr2linePath, arguments);
        _exit(127);
    }
    if (child > 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    }
}

// The numeric name of a /proc entry, or 0.
long numericName(const char* name)
{
    long value = 0;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return 0;
        value = value * 10 + (*c - '0');
    }
    return value;
}

// The parent and the session of a process, from /proc/N/stat: "N (name)
// state parent group session ...", the name possibly holding spaces and
// parentheses. False when the process is gone.
bool parentAndSession(long process, long* parent, long* session)
{
    char path[40] = "/proc/";
    formatDecimal(path + 6, static_cast<int>(process));
    const size_t end = strlen(path);
    memcpy(path + end, "/stat", 6);
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    char text[512];
    const ssize_t length = read(file, text, sizeof text - 1);
    close(file);
    if (length <= 0)
        return false;
    text[length] = '\0';
    const char* field = strrchr(text, ')');
    if (field == nullptr)
        return false;
    long values[4] = { 0, 0, 0, 0 }; // parent, group, session after the state
    int index = -1;
    for (++field; *field != '\0'; ++field) {
        if (*field == ' ') {
            if (++index > 3)
                break;
            continue;
        }
        if (index >= 1 && *field >= '0' && *field <= '9')
            values[index] = values[index] * 10 + (*field - '0');
    }
    *parent = values[1];
    *session = values[3];
    return true;
}

// Ends every process the program started that still runs, and what those
// started in turn: the browser engine's helpers would otherwise run on for
// a while after the crash, or for good when they had not connected yet. A
// process that began a session of its own left the program on purpose (a
// tool's start, the warden that ends the helpers' process groups) and stays.
// Each one found is stopped first, so that none starts another unseen, then
// all are killed.
void endDescendants()
{
    constexpr int MOST = 512;
    static long found[MOST];
    int count = 0;
    found[count++] = getpid();
    alignas(8) char entries[4096];
    for (bool grew = true; grew && count < MOST;) {
        grew = false;
        const int folder = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            return;
        for (;;) {
            const long length = syscall(SYS_getdents64, folder, entries, sizeof entries);
            if (length <= 0)
                break;
            for (long at = 0; at < length && count < MOST;) {
                unsigned short recordLength = 0;
                memcpy(&recordLength, entries + at + 16, sizeof recordLength);
                const long process = numericName(entries + at + 19);
                at += recordLength;
                long parent = 0;
                long session = 0;
                if (process == 0 || !parentAndSession(process, &parent, &session) || session == process)
                    continue;
                bool known = false;
                bool child = false;
                for (int i = 0; i < count; ++i) {
                    known = known || found[i] == process;
                    child = child || found[i] == parent;
                }
                if (known || !child)
                    continue;
                kill(static_cast<pid_t>(process), SIGSTOP);
                found[count++] = process;
                grew = true;
            }
        }
        close(folder);
    }
    for (int i = 1; i < count; ++i)
        kill(static_cast<pid_t>(found[i]), SIGKILL);
}

[[noreturn]] void sigHandler(int signalNumber)
{
    // One report per process; a second crashing thread waits for its end.
    if (crashing.exchange(true))
        waitForever();
    // The frames are taken while the other threads still run: one of them
    // may hold the lock of the loader's list, which the unwinder takes.
    void* frames[MAX_FRAMES];
    const int count = backtrace(frames, MAX_FRAMES);
    holdOtherThreads();

    char number[24];
    formatDecimal(number, signalNumber);
    writeText(STDERR_FILENO, "*** CRASH *** : signal ");
    writeText(STDERR_FILENO, number);
    writeText(STDERR_FILENO, ":\n");
    backtrace_symbols_fd(frames, count, STDERR_FILENO);

    if (executablePath[0] != '\0') {
        writeText(STDOUT_FILENO, "[bt] Execution path:\n");
        // Frame 0 is this handler.
        for (int i = 1; i < count; ++i) {
            char address[24];
            formatDecimal(number, i);
            formatHex(address, reinterpret_cast<uintptr_t>(frames[i]));
            writeText(STDOUT_FILENO, "[bt] #");
            writeText(STDOUT_FILENO, number);
            writeText(STDOUT_FILENO, " ");
            writeText(STDOUT_FILENO, frames[i] != nullptr ? address : "(nil)");
            writeText(STDOUT_FILENO, "\n");
            if (frames[i] != nullptr)
                printSourceLine(frames[i]);
        }
    }

    endDescendants();

    // The abort below must take the default action, not re-enter this handler.
    signal(SIGABRT, SIG_DFL);
    abort();
}

} // namespace

void OurCrashHandler::installHandler(const char* programPath)
{
    argv0ForSigHandler = programPath;

    QByteArray path;
    if (QCoreApplication::instance() != nullptr)
        path = QCoreApplication::applicationFilePath().toUtf8();
    if (path.isEmpty() && argv0ForSigHandler != nullptr)
        path = QByteArray(argv0ForSigHandler);
    if (char* kept = keepForever(path))
        executablePath = kept;

    const QString tool = QStandardPaths::findExecutable(QStringLiteral("addr2line"));
    if (char* kept = keepForever(tool.toUtf8()))
        addr2linePath = kept;

    dl_iterate_phdr(findLoadBias, &executableLoadBias);

    // backtrace loads its unwinder on first use; do that now, not in the handler.
    void* warmUp[1];
    backtrace(warmUp, 1);

    // Held threads stay in the hold; the mask keeps any other signal away.
    holdSignal = SIGRTMIN;
    struct sigaction hold { };
    hold.sa_handler = holdThread;
    sigfillset(&hold.sa_mask);
    sigaction(holdSignal, &hold, nullptr);
    atexit(holdExitWhileCrashing);

    signal(SIGSEGV, sigHandler);
    signal(SIGABRT, sigHandler);
}

bool OurCrashHandler::isCrashing() { return crashing.load(); }
