#pragma once

#include <functional>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Another local user, as the tests play one: the conventional "nobody".
// Playing them needs the superuser, as whom the suite runs.
namespace AnotherUser {

constexpr uid_t ID = 65534;

inline bool canPlay() { return geteuid() == 0; }

// Runs `work` in a child process as that user; true when it returned true.
// The child is a fork of a process with threads: `work` makes system calls
// only, no allocation.
inline bool run(const std::function<bool()>& work)
{
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(ID) != 0 || setuid(ID) != 0)
            _exit(2);
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace AnotherUser
