/*
 * Follows a signal from SelfApi through the browser process handler to the page: the handler packs
 * name and data into a process message called "signal" with one JSON string, and sends it to the
 * main frame of the browser that the window shell holds. Signals raised before apiReady wait
 * inside the API; those raised after it go out at once, or are dropped when the shell has no
 * browser. Signals from other threads are delivered by the main thread's event loop, so a test has
 * to let that loop run.
 */
#include "HandlerBrowserProcess.h"
#include "BrowserDoubles.h"
#include "desktop/OSIntegrationManagerLinux.h"
#include "page/SelfApi.h"

#include "MessageRecorder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QThread>

namespace {

struct ProcessFixture {
    OSIntegrationManagerLinux desktop { nullptr, QString() };
    SelfApi api { {}, {}, nullptr, &desktop, nullptr, nullptr };
    // The window shell is only reached once the engine runs.
    CefRefPtr<HandlerBrowserProcess> handler = new HandlerBrowserProcess(nullptr, &api, new HandlerGUILinux(true));
};

// Checks the envelope of a message and returns its JSON. The checks are EXPECT and not ASSERT,
// since gtest allows ASSERT only in functions returning void; after a failure the function goes
// on, and text that does not parse gives an empty object.
QJsonObject payloadOf(CefRefPtr<CefProcessMessage> message)
{
    EXPECT_EQ(message->GetName().ToString(), "signal");
    EXPECT_EQ(message->GetArgumentList()->GetSize(), 1u);
    const std::string text = message->GetArgumentList()->GetString(0).ToString();
    // Compact: no blank or line break between tokens.
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(text)).toJson(QJsonDocument::Compact).toStdString(), text);
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

} // namespace

TEST(HandlerBrowserProcess, SignalMessagesCarryTheDataWithTheNameAsSignal)
{
    ProcessFixture f;
    // Accented Latin, Japanese, an emoji that takes two UTF-16 units, quotes and a closing script
    // tag: the text must survive the JSON string and the CEF string unchanged, both as a name and
    // as a value.
    const QString text = QString::fromUtf8("\u00fcn\u00ef \u65e5\u672c \U0001F600 \"q\" </script>");
    struct Case {
        QString name;
        QJsonObject data;
        QJsonObject expected;
    };
    // The third case has a "signal" key in its own data: the signal's name wins, so "other"
    // becomes "changed" while "b" is kept.
    const Case cases[] = {
        { QStringLiteral("e"), { { QStringLiteral("a"), 1 } },
            { { QStringLiteral("a"), 1 }, { QStringLiteral("signal"), QStringLiteral("e") } } },
        { QStringLiteral("e"), {}, { { QStringLiteral("signal"), QStringLiteral("e") } } },
        { QStringLiteral("changed"), { { QStringLiteral("signal"), QStringLiteral("other") }, { QStringLiteral("b"), true } },
            { { QStringLiteral("signal"), QStringLiteral("changed") }, { QStringLiteral("b"), true } } },
        { text, { { QStringLiteral("t"), text } }, { { QStringLiteral("t"), text }, { QStringLiteral("signal"), text } } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(payloadOf(f.handler->createMessage(c.name, c.data)), c.expected) << c.name.toStdString();
}

TEST(HandlerBrowserProcess, ForwardsReleasedSignalsToThePagesMainFrame)
{
    ProcessFixture f;
    // Raised before apiReady, so the API holds it back.
    f.api.apiSignalInternal(QStringLiteral("held"), { { QStringLiteral("n"), 1 } });
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    f.handler->gui->browser = browser.get();
    // A browser alone releases nothing; only apiReady does.
    EXPECT_TRUE(browser->frame->messages.isEmpty());

    f.api.apiReady();
    f.api.apiSignalInternal(QStringLiteral("later"), {});
    // ASSERT, because the at() calls below would run past the end of a shorter list. The held
    // signal must come before the later one.
    ASSERT_EQ(browser->frame->messages.size(), 2);
    EXPECT_EQ(browser->frame->targets, (QList<CefProcessId> { PID_RENDERER, PID_RENDERER }));
    EXPECT_EQ(payloadOf(browser->frame->messages.at(0)),
        (QJsonObject { { QStringLiteral("n"), 1 }, { QStringLiteral("signal"), QStringLiteral("held") } }));
    EXPECT_EQ(payloadOf(browser->frame->messages.at(1)), (QJsonObject { { QStringLiteral("signal"), QStringLiteral("later") } }));

    // From a worker thread the signal arrives queued, on the main thread.
    QThread* worker = QThread::create([&f] { f.api.apiSignalInternal(QStringLiteral("fromWorker"), {}); });
    worker->start();
    // The lambda refers to f, so the thread must have ended before the test goes on; a QThread may
    // also not be deleted while it runs.
    worker->wait();
    delete worker;
    // The worker has finished, yet the count is still 2: the third message waits in the main
    // thread's queue until waitUntil lets events through.
    EXPECT_EQ(browser->frame->messages.size(), 2);
    ASSERT_TRUE(waitUntil([&browser] { return browser->frame->messages.size() == 3; }));
    EXPECT_EQ(payloadOf(browser->frame->messages.at(2)), (QJsonObject { { QStringLiteral("signal"), QStringLiteral("fromWorker") } }));
}

TEST(HandlerBrowserProcess, DropsSignalsWhenThereIsNoPageBrowser)
{
    ProcessFixture f;
    // With the API ready the signal is no longer held, so it reaches the handler and finds no
    // browser there.
    f.api.apiReady();
    MessageRecorder log;
    f.api.apiSignalInternal(QStringLiteral("lost"), {});
    EXPECT_EQ(log.messages(QtDebugMsg), QStringList { QStringLiteral("Browser is not yet initialized, skipping signal") });
}

TEST(HandlerBrowserProcess, BuildsOneGraphAroundOneRouter)
{
    ProcessFixture f;
    ASSERT_TRUE(f.handler->gui);
    ASSERT_TRUE(f.handler->client);
    ASSERT_TRUE(f.handler->router);
    // The window makes a fresh folder chooser for every request, and the
    // client asks the window.
    EXPECT_TRUE(f.handler->client->GetDialogHandler());
    // Both temporary references live until the whole expression ends, so the two addresses cannot
    // be one that was reused.
    EXPECT_NE(f.handler->gui->GetDialogHandler().get(), f.handler->gui->GetDialogHandler().get());
    CefRefPtr<CefListValue> extra = CefListValue::Create();
    f.handler->OnRenderProcessThreadCreated(extra);
    // The list would travel to the new renderer process; the handler adds nothing to it.
    EXPECT_EQ(extra->GetSize(), 0u);
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
    commandLine->AppendSwitchWithValue(CefString("type"), CefString("renderer"));
    const std::string before = commandLine->GetCommandLineString().ToString();
    MessageRecorder log;
    f.handler->OnBeforeChildProcessLaunch(commandLine);
    // The launch is logged, but the child's command line must stay as the engine built it.
    EXPECT_EQ(commandLine->GetCommandLineString().ToString(), before);
    EXPECT_EQ(log.messages(QtInfoMsg), QStringList { QStringLiteral("Starting helper process  ") + QString::fromStdString(before) });
}
