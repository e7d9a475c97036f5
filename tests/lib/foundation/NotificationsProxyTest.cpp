/*
 * Checks how calls on a NotificationsProxy reach the host set on it. Without a host a call is
 * dropped and not kept for a later one, on the main thread it runs at once, and from a worker it
 * arrives on the main thread in call order. A recording host turns each call into one text, so a
 * test compares a single list.
 */
#include "foundation/NotificationsProxy.h"
#include "foundation/WorkerThread.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>

namespace {

class RecordingHost : public Notifications {
public:
    void showInfoMessage(const QString& text) override { record(QStringLiteral("info:") + text); }
    void showErrorMessage(const QString& text) override { record(QStringLiteral("error:") + text); }
    void showWindow() override { record(QStringLiteral("window")); }

    QStringList calls;
    bool allOnMainThread = true;

private:
    void record(const QString& call)
    {
        // Stays false after one call on another thread, so a single check at the end covers the
        // whole run.
        allOnMainThread = allOnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        calls << call;
    }
};

} // namespace

TEST(NotificationsProxy, WithoutHostDropsCalls)
{
    NotificationsProxy proxy;
    proxy.showErrorMessage(QStringLiteral("nobody listens"));
    proxy.showWindow();
    RecordingHost host;
    proxy.setHost(&host);
    // Runs the events still pending, so a call that had been queued for a later host would show up
    // in the list.
    QCoreApplication::processEvents();
    EXPECT_TRUE(host.calls.isEmpty());
}

TEST(NotificationsProxy, WorkerCallsReachHostOnMainThreadInOrder)
{
    NotificationsProxy proxy;
    RecordingHost host;
    proxy.setHost(&host);

    std::atomic<bool> returned { false };
    WorkerThread::runInThread([&] {
        for (int i = 0; i < 50; ++i)
            proxy.showInfoMessage(QString::number(i));
        proxy.showErrorMessage(QStringLiteral("last"));
        proxy.showWindow();
        returned = true;
    });
    // 50 info calls, one error and one window make 52.
    ASSERT_TRUE(waitUntil([&] { return host.calls.size() == 52; }));
    EXPECT_TRUE(returned.load());

    QStringList expected;
    for (int i = 0; i < 50; ++i)
        expected << QStringLiteral("info:") + QString::number(i);
    expected << QStringLiteral("error:last") << QStringLiteral("window");
    EXPECT_EQ(host.calls, expected);
    EXPECT_TRUE(host.allOnMainThread);
}

TEST(NotificationsProxy, MainThreadCallIsImmediate)
{
    NotificationsProxy proxy;
    RecordingHost host;
    proxy.setHost(&host);
    proxy.showInfoMessage(QStringLiteral("now"));
    // No events are processed between the call and this check, so a queued delivery would fail
    // here.
    EXPECT_EQ(host.calls, QStringList { QStringLiteral("info:now") });
    EXPECT_EQ(Notifications::getDefaultTitle(), "Halvorn Ambrel");
}
