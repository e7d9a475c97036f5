/*
 * Swaps the process's thread starter for one that counts down a shared allowance, and puts the
 * previous starter back once, through lift() or the destructor.
 */
#include "support/RefusedThreads.h"

RefusedThreads::RefusedThreads(int allowed)
    : m_counts(std::make_shared<Counts>())
{
    m_counts->allowed = allowed;
    m_previous = ThreadStarter::replace([counts = m_counts](QThread& thread) {
        // fetch_sub returns the value before the subtraction: allowed = 2 yields 2, 1, 0, so two
        // real starts and then refusals.
        if (counts->allowed.fetch_sub(1) > 0)
            return ThreadStarter::startForReal(thread);
        ++counts->refused;
        return false;
    });
}

RefusedThreads::~RefusedThreads() { lift(); }

void RefusedThreads::lift()
{
    if (m_lifted)
        return;
    m_lifted = true;
    ThreadStarter::replace(m_previous);
}
