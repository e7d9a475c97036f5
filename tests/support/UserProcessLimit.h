#pragma once

#include <sys/resource.h>

// For the life of the object the process acts as a user of its own whose
// process limit is reached, so that the system refuses every further thread.
// Only the superuser can become another user and lift the limit again, and
// the superuser has no limit: isEffective() tells whether the limit holds.
class UserProcessLimit {
public:
    UserProcessLimit();
    ~UserProcessLimit();
    UserProcessLimit(const UserProcessLimit&) = delete;
    UserProcessLimit& operator=(const UserProcessLimit&) = delete;

    bool isEffective() const { return m_effective; }

private:
    rlimit m_previousLimit {};
    bool m_limited = false;
    bool m_effective = false;
};
