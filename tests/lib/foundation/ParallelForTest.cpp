/*
 * Checks that ParallelFor::run calls the function once for each part number, whether the system
 * gives it all, some or none of the helper threads it asks for.
 */
#include "foundation/ParallelFor.h"

#include "support/RefusedThreads.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QThread>

#include <atomic>
#include <vector>

TEST(ParallelFor, RunsEveryPartOnceAlsoOnTheCallingThreadWhenTheSystemRefusesHelpers)
{
    struct Case {
        const char* name;
        int parts;
        // Helper threads the system gives before it refuses; -1: all.
        int allowed;
        // At most this many threads besides the calling one take parts.
        int mostHelpers;
    };
    // With 8 parts and no refusal at most 7 helpers take part, because the calling thread works
    // too.
    const Case cases[] = {
        { "no helper thread", 8, 0, 0 },
        { "some helper threads", 8, 2, 2 },
        { "every helper thread", 8, -1, 7 },
        { "one part", 1, -1, 0 },
        { "no part", 0, -1, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<RefusedThreads> refusal;
        if (c.allowed >= 0)
            refusal = std::make_unique<RefusedThreads>(c.allowed);
        std::vector<std::atomic<int>> runs(size_t(c.parts));
        QMutex mutex;
        QSet<QThread*> threads;

        ParallelFor::run(c.parts, [&](int part) {
            // The counters are atomic and need no lock; the set of threads does.
            ++runs[size_t(part)];
            QMutexLocker lock(&mutex);
            threads.insert(QThread::currentThread());
        });

        for (int part = 0; part < c.parts; ++part)
            EXPECT_EQ(runs[size_t(part)].load(), 1) << "part " << part;
        threads.remove(QThread::currentThread());
        // This is an upper bound, since quick threads may finish the parts before another helper
        // gets one.
        EXPECT_LE(threads.size(), c.mostHelpers);
        if (c.allowed == 0) {
            EXPECT_EQ(refusal->refused(), 1); // the first refusal ends the tries
        }
    }
}
