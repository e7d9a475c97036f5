/*
 * Restores the limit before the signal action, so the lowered limit never meets a SIGXFSZ that
 * ends the process.
 */
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    EXPECT_EQ(::sigaction(SIGXFSZ, &ignore, &m_previousAction), 0);
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &m_previousLimit), 0);
    // The hard limit stays, since raising it again would need privileges.
    const rlimit lowered { rlim_t(bytes), m_previousLimit.rlim_max };
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_previousLimit);
    ::sigaction(SIGXFSZ, &m_previousAction, nullptr);
}
