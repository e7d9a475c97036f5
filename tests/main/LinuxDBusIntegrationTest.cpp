/*
 * Each test talks to LinuxDBusIntegration over a real session bus and compares what came out at
 * the other end: NotificationService records the "Notify" calls and BusMonitor the launcher
 * updates. The host sends without waiting, so a test has to poll with waitUntil before it reads a
 * recorder. Answers matter too, because the id returned for one notification is what the next one
 * asks to replace. The last test needs no recorder and looks only at what the window was asked to
 * do.
 */
#include "LinuxDBusIntegration.h"
#include "BusMonitor.h"
#include "NotificationService.h"
#include "ShellDoubles.h"

#include "desktop/OSLinksLinux.h"
#include "foundation/LogText.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QThread>

namespace {

// JSON numbers are doubles, so the amounts can lie above 32 bits or carry a fraction, and both are
// used below.
QJsonObject progress(const char* type, double all, double current)
{
    return { { QStringLiteral("type"), QString::fromLatin1(type) }, { QStringLiteral("all"), all },
        { QStringLiteral("current"), current } };
}

const QString URI = QStringLiteral("application://halvorn-ambrel.desktop");

// Each argument as text, with its D-Bus type where it matters.
QStringList texts(const QVariantList& arguments)
{
    // The type name keeps values apart that print alike: an unsigned 0 becomes "uint 0" and a
    // signed one "int 0". An empty string list has no text and compares by its type name alone.
    QStringList result;
    for (const QVariant& argument : arguments)
        result << QString::fromLatin1(argument.typeName()) + QLatin1Char(' ') + argument.toString();
    return result;
}

} // namespace

TEST(LinuxDBusIntegrationTest, MessagesBecomeNotificationsThatReplaceTheLastOne)
{
    NotificationService service;
    ASSERT_TRUE(service.isRegistered());
    LinuxDBusIntegration host(nullptr, nullptr, nullptr, nullptr, nullptr);

    // Before the desktop integration has written the program's icon (a run
    // from the build folder before the agreement), the desktop's own one.
    QFile::remove(OSLinksLinux::iconFilename());
    host.showInfoMessage(QStringLiteral("Version was copied to the clipboard"));
    host.showErrorMessage(QStringLiteral("Failed to install <b>Tool</b> & more"));
    // Both calls must have arrived before the icon file is created, since these two are expected
    // to name the desktop's own icons.
    ASSERT_TRUE(waitUntil([&] { return service.calls().size() == 2; }));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(OSLinksLinux::iconFilename()).path()));
    QFile icon(OSLinksLinux::iconFilename());
    ASSERT_TRUE(icon.open(QIODevice::WriteOnly) && icon.write("<svg/>") > 0);
    icon.close();
    // From a worker: queued to the main thread, the caller does not wait.
    QThread* worker = QThread::create([&host] { host.showInfoMessage(QStringLiteral("from a worker")); });
    worker->start();
    // This blocks the main thread until the worker is done. If showInfoMessage waited for the main
    // thread, neither could go on and the test would hang here.
    worker->wait();
    ASSERT_TRUE(waitUntil([&] { return service.calls().size() == 3; }));
    // Removed only after the third call has arrived, because that call is expected to name this
    // file.
    QFile::remove(OSLinksLinux::iconFilename());

    const QList<NotificationService::Call> calls = service.calls();
    const QString title = QStringLiteral("Halvorn Ambrel");
    // The second value is the id to replace. The service answers 101 to the first call and 102 to
    // the second, so the three calls carry 0, 101 and 102.
    const QVariantList expected[] = {
        { QStringLiteral("Ambrel"), 0u, QStringLiteral("dialog-information"), title, QStringLiteral("Version was copied to the clipboard"),
            QStringList(), QString(), 1000 },
        { QStringLiteral("Ambrel"), 101u, QStringLiteral("error"), title,
            QStringLiteral("Failed to install &lt;b&gt;Tool&lt;/b&gt; &amp; more"), QStringList(), QString(), 1000 },
        { QStringLiteral("Ambrel"), 102u, OSLinksLinux::iconFilename(), title, QStringLiteral("from a worker"), QStringList(), QString(),
            1000 },
    };
    for (int i = 0; i < 3; ++i) {
        // One letter group for each argument: s name, u id to replace, s icon, s title, s body, as
        // actions, a{sv} hints, i timeout. A wrong integer type would show here even where the
        // values look equal.
        EXPECT_EQ(calls[i].signature, QStringLiteral("susssasa{sv}i"));
        // Fatal, because index 6 is read and written right after it.
        ASSERT_EQ(calls[i].arguments.size(), 8);
        QVariantList received = calls[i].arguments;
        EXPECT_TRUE(received[6].value<QDBusArgument>().atEnd() || received[6].toMap().isEmpty());
        // The expected rows hold an empty string in this place, so the two lists can then be
        // compared whole.
        received[6] = QString(); // the empty hints map
        EXPECT_EQ(texts(received), texts(expected[i])) << i;
    }
    EXPECT_TRUE(QDir::isAbsolutePath(OSLinksLinux::iconFilename()));
    EXPECT_TRUE(OSLinksLinux::iconFilename().endsWith(QLatin1String("/ambrel.svg")));
}

// Notification servers may render a body as markup: text from outside (a
// clicked address, a server's words) reaches the service as text, never as a
// link or formatting, and an address only in its log form.
TEST(LinuxDBusIntegrationTest, OutsideTextReachesTheServiceEscapedAndAddressesMasked)
{
    NotificationService service;
    ASSERT_TRUE(service.isRegistered());
    LinuxDBusIntegration host(nullptr, nullptr, nullptr, nullptr, nullptr);
    // In the first address the markup sits in a query value and vanishes with it, leaving only the
    // "&" between the parameters to become "&amp;". The second keeps the space in its path. The
    // third shows that quotes stay while "<", ">" and "&" are replaced. The last has no exception
    // for text that looks escaped: its "&amp;" becomes "&amp;amp;".
    const struct {
        QString text;
        QString body;
    } cases[] = {
        { "Failed to find application for URL: "
                + hideUrlQuery(QStringLiteral("halvorn://nohost/open?code=S3CRET&x=<a href=\"https://evil.test\">Click here</a>"))
                + ". No installed application found for host 'nohost'",
            "Failed to find application for URL: halvorn://nohost/open?code=***&amp;x=***. No installed application found for host "
            "'nohost'" },
        { "Failed to find application for URL: " + hideUrlQuery(QStringLiteral("halvorn://nohost/a b?code=S3CRET"))
                + ". No installed application found for host 'nohost'",
            "Failed to find application for URL: halvorn://nohost/a b?code=***. No installed application found for host 'nohost'" },
        { QStringLiteral("Cannot start Demo IDE: <a href=\"https://evil.test\">Click here</a> & <img src=x>"),
            QStringLiteral("Cannot start Demo IDE: &lt;a href=\"https://evil.test\"&gt;Click here&lt;/a&gt; &amp; &lt;img src=x&gt;") },
        { QStringLiteral("Plain &amp; already escaped"), QStringLiteral("Plain &amp;amp; already escaped") },
    };
    for (const auto& c : cases)
        host.showErrorMessage(c.text);
    // Each notification waits for the answer to the one before, so the calls arrive in the order
    // of the cases and can be matched by index.
    ASSERT_TRUE(waitUntil([&] { return service.calls().size() == 4; }));
    for (int i = 0; i < 4; ++i) {
        // Argument 4 is the body. value() gives an empty result for a short list, where operator[]
        // would read past its end.
        const QString body = service.calls()[i].arguments.value(4).toString();
        EXPECT_EQ(body, cases[i].body);
        EXPECT_FALSE(body.contains(QLatin1String("S3CRET")));
        EXPECT_FALSE(body.contains(QLatin1Char('<')));
    }
}

TEST(LinuxDBusIntegrationTest, WithoutNotificationServiceNothingHappens)
{
    LinuxDBusIntegration host(nullptr, nullptr, nullptr, nullptr, nullptr);
    // The bus answers with an error whose text is no number: the id stays 0.
    // The next notification waits for that answer, not the main thread.
    host.showInfoMessage(QStringLiteral("nobody listens"));
    NotificationService service;
    host.showInfoMessage(QStringLiteral("now someone does"));
    // One call, not two: the message sent while nobody listened is not sent again when the service
    // appears.
    ASSERT_TRUE(waitUntil([&] { return service.calls().size() == 1; }));
    // A replaces id of 0 asks the service for a new notification.
    EXPECT_EQ(service.calls()[0].arguments[1], QVariant(0u));
}

TEST(LinuxDBusIntegrationTest, LauncherEntryFollowsUpdatesAndProgress)
{
    // The monitor has to listen before the host sends anything, because the comparison at the end
    // starts with the very first update.
    BusMonitor monitor;
    ASSERT_TRUE(monitor.isReady());
    ShellToolManagement manager;
    LinuxDBusIntegration host(&manager, nullptr, nullptr, nullptr, nullptr);

    manager.rebuilt();
    ASSERT_TRUE(waitUntil([&] { return monitor.updates().size() == 1; }));
    // Changed only once the first update has arrived, so that 0 and 3 are reported separately and
    // in this order.
    manager.updates = 3;
    manager.rebuilt();
    // The quarter of it still fits in 32 bits. Were only the total cut to 32 bits, 6 GiB would
    // turn into 2 GiB and the fraction into 0.75 instead of 0.25.
    const double big = 6.0 * 1024 * 1024 * 1024; // above 2^32: a large download
    // Two separate decisions show in the expected rows. A fraction is sent for a whole total above
    // zero that current does not exceed, so 0 of 0, 6 of 5, a total of 10.5 and the empty object
    // send none. The bar is visible only if there is a fraction and the type is exactly "NORMAL":
    // 5 of 10 as "normal", "HIDDEN" or "INDETERMINATE" sends 0.5 but stays invisible.
    const QJsonObject progresses[] = {
        progress("NORMAL", 4, 4),
        progress("INDETERMINATE", 10, 5),
        progress("NORMAL", 0, 0),
        progress("NORMAL", 5, 6),
        progress("NORMAL", big, big / 4),
        progress("normal", 10, 5),
        progress("HIDDEN", 10, 5),
        progress("NORMAL", 10.5, 5),
        QJsonObject(),
    };
    ASSERT_TRUE(waitUntil([&] { return monitor.updates().size() == 2; }));
    for (const QJsonObject& p : progresses)
        host.updateProgress(p);

    const QStringList expected = {
        URI + " count=int64 0; count-visible=boolean false",
        URI + " count=int64 3; count-visible=boolean true",
        URI + " progress=double 1; progress-visible=boolean true",
        URI + " progress=double 0.5; progress-visible=boolean false",
        URI + " progress-visible=boolean false",
        URI + " progress-visible=boolean false",
        URI + " progress=double 0.25; progress-visible=boolean true",
        URI + " progress=double 0.5; progress-visible=boolean false",
        URI + " progress=double 0.5; progress-visible=boolean false",
        URI + " progress-visible=boolean false",
        URI + " progress-visible=boolean false",
    };
    // The result is not asserted, so that after a timeout the comparison below still runs and
    // prints which updates are absent.
    waitUntil([&] { return monitor.updates().size() >= expected.size(); });
    EXPECT_EQ(monitor.updates(), expected);
}

TEST(LinuxDBusIntegrationTest, ShowsTheWindowAtItsDefaultPlaceWithoutTray)
{
    RecordingWindow window;
    // The window is the parent and deletes the host when it leaves scope, so the test must not
    // delete it or put it on the stack after the window's own cleanup could reach it.
    auto* host = new LinuxDBusIntegration(nullptr, nullptr, nullptr, nullptr, &window);
    EXPECT_EQ(host->parent(), &window);
    host->showWindow();
    EXPECT_EQ(window.requests, QStringList { QStringLiteral("default") });
}
