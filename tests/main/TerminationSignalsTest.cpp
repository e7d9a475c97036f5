#include "TerminationSignals.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

#include <csignal>
#include <thread>

// The handler hands a signal to the main thread, whichever thread the
// system delivers it to; once the program ends, a further one ends the
// process at once.

TEST(TerminationSignals, ASignalOnAnyThreadReachesTheMainThread)
{
    for (const int signalNumber : { SIGTERM, SIGINT, SIGHUP }) {
        SCOPED_TRACE(signalNumber);
        TerminationSignals handlers(nullptr);
        QList<int> received;
        QThread* receivedOn = nullptr;
        QObject::connect(&handlers, &TerminationSignals::received, [&](int number) {
            received << number;
            receivedOn = QThread::currentThread();
        });
        std::thread([signalNumber] { kill(getpid(), signalNumber); }).join();
        ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
        EXPECT_EQ(received, QList<int> { signalNumber });
        EXPECT_EQ(receivedOn, QThread::currentThread());
    }
}

TEST(TerminationSignalsDeathTest, ASignalWhileTheProgramEndsEndsTheProcessAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TerminationSignals handlers(nullptr);
            TerminationSignals::markEnding();
            raise(SIGTERM);
            // Not reached: the handler ends the process.
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "");
}
