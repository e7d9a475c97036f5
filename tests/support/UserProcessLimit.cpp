#include "support/UserProcessLimit.h"

#include <gtest/gtest.h>

#include <unistd.h>

UserProcessLimit::UserProcessLimit()
{
    if (::geteuid() != 0 || ::getrlimit(RLIMIT_NPROC, &m_previousLimit) != 0)
        return;
    // The limit counts every process and thread of the real user: one that
    // no other process has, taken from this process's id, has only these,
    // which are already more than none.
    const uid_t user = uid_t(100000 + ::getpid());
    const rlimit reached { 0, m_previousLimit.rlim_max };
    m_limited = ::setrlimit(RLIMIT_NPROC, &reached) == 0;
    // The saved id stays the superuser's, for the way back.
    m_effective = m_limited && ::setresuid(user, user, 0) == 0;
}

UserProcessLimit::~UserProcessLimit()
{
    if (m_effective) {
        EXPECT_EQ(::setresuid(0, 0, 0), 0);
    }
    if (m_limited) {
        EXPECT_EQ(::setrlimit(RLIMIT_NPROC, &m_previousLimit), 0);
    }
}
