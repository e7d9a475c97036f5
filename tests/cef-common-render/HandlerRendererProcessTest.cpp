/*
 * Calls the renderer-process handler directly, with fake browser, exception and stack objects
 * standing in for what an engine would pass. Messages go in through OnProcessMessageReceived, and
 * the scripts recorded by the fake frame show whether a message became a page call or went to the
 * router. What the handler logs is caught by pointing standard error at a temporary file and
 * comparing the lines. The last test makes the handler through AppRender instead and reads its
 * lines from a named log file.
 */
#include "HandlerRendererProcess.h"
#include "AppRender.h"
#include "BrowserDoubles.h"
#include "impl/LogTarget.h"
#include "include/internal/cef_types.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

namespace {

// The renderer handler's warnings and errors go to the browser log, which is
// standard error while no engine runs: this captures them.
class CapturedLog {
public:
    // Works on the file descriptor, not on the stream object, so text written to standard error by
    // any route lands in the temporary file.
    CapturedLog()
    {
        m_file.open();
        // Text still buffered from before the capture has to leave for the old target now, or it
        // would turn up in the file.
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    // Gives standard error back even when a test ends early and lines() was not called.
    ~CapturedLog() { restore(); }

    // The text after each line's prefix, in order.
    QStringList lines()
    {
        // Reading ends the capture: the flush in restore() puts the last lines into the file. A
        // second call returns the same text, since restore() then does nothing.
        restore();
        QFile file(m_file.fileName());
        file.open(QIODevice::ReadOnly);
        QStringList result;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            result << line.mid(line.indexOf(QLatin1String("] ")) + 2);
        return result;
    }

private:
    // Runs at most once per object: m_saved drops to -1 after the first pass, so lines() followed
    // by the destructor does not close the descriptor twice.
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};

class FakeException : public CefV8Exception {
public:
    CefString GetMessage() override { return CefString("Uncaught TypeError: x is not a function"); }
    CefString GetSourceLine() override { return CefString("x();"); }
    CefString GetScriptResourceName() override { return CefString("qrc://ui/index.js"); }
    int GetLineNumber() override { return 12; }
    int GetStartPosition() override { return 3; }
    int GetEndPosition() override { return 9; }
    // The columns differ from the positions 3 and 9, so an expected "3:9" shows that the positions
    // were logged and not the columns.
    int GetStartColumn() override { return 0; }
    int GetEndColumn() override { return 0; }

private:
    IMPLEMENT_REFCOUNTING(FakeException);
};

class FakeStackFrame : public CefV8StackFrame {
public:
    FakeStackFrame(std::string name, int line)
        : m_name(std::move(name))
        , m_line(line)
    {
    }
    bool IsValid() override { return true; }
    CefString GetScriptName() override { return CefString("index.js"); }
    CefString GetScriptNameOrSourceURL() override { return CefString("qrc://ui/index.js"); }
    CefString GetFunctionName() override { return CefString(m_name); }
    int GetLineNumber() override { return m_line; }
    int GetColumn() override { return m_line * 2; }

private:
    std::string m_name;
    int m_line;
    IMPLEMENT_REFCOUNTING(FakeStackFrame);
};

class FakeStackTrace : public CefV8StackTrace {
public:
    bool IsValid() override { return true; }
    int GetFrameCount() override { return static_cast<int>(frames.size()); }
    // at() throws for an index outside the list, so a handler that reads past GetFrameCount() does
    // not go unnoticed.
    CefRefPtr<CefV8StackFrame> GetFrame(int index) override { return frames.at(static_cast<size_t>(index)); }

    std::vector<CefRefPtr<CefV8StackFrame>> frames;

private:
    IMPLEMENT_REFCOUNTING(FakeStackTrace);
};

CefRefPtr<CefProcessMessage> message(const char* name, const std::string& argument)
{
    CefRefPtr<CefProcessMessage> created = CefProcessMessage::Create(CefString(name));
    created->GetArgumentList()->SetString(0, CefString(argument));
    return created;
}

} // namespace

TEST(HandlerRendererProcess, RunsEachSignalMessageAsACallOfThePagesSignalFunction)
{
    CefRefPtr<HandlerRendererProcess> handler = new HandlerRendererProcess();
    // The router is made in this call, so it has to come before any message that is passed on to
    // the router.
    handler->OnRenderThreadCreated(CefListValue::Create());
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    // Holds an escaped quote and a line break, to show that the payload enters the script
    // character for character, without a second round of escaping.
    const std::string payload = "{\"a\": \"x\\\"y\",\n \"signal\":\"e\"}";
    EXPECT_TRUE(handler->OnProcessMessageReceived(browser.get(), browser->frame.get(), PID_BROWSER, message("signal", payload)));
    // Argument 0 missing: the page function is called without an argument.
    EXPECT_TRUE(handler->OnProcessMessageReceived(
        browser.get(), browser->frame.get(), PID_BROWSER, CefProcessMessage::Create(CefString("signal"))));
    EXPECT_EQ(browser->frame->scripts,
        (QStringList { QStringLiteral("window.api.signal(") + QString::fromStdString(payload) + QStringLiteral(");"),
            QStringLiteral("window.api.signal();") }));

    // Near misses go to the router, which does not take them.
    for (const char* name : { "Signal", "signal ", "signals", "" })
        EXPECT_FALSE(handler->OnProcessMessageReceived(browser.get(), browser->frame.get(), PID_BROWSER, message(name, payload))) << name;
    // Still the two scripts from above: no near miss ran anything in the page.
    EXPECT_EQ(browser->frame->scripts.size(), 2);
}

TEST(HandlerRendererProcess, PassesTheRoutersAnswersToTheRouter)
{
    CefRefPtr<HandlerRendererProcess> handler = new HandlerRendererProcess();
    handler->OnRenderThreadCreated(CefListValue::Create());
    // A second renderer start replaces the router.
    handler->OnRenderThreadCreated(CefListValue::Create());
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    CefRefPtr<CefProcessMessage> answer = CefProcessMessage::Create(CefString("cefQueryMsg"));
    CefRefPtr<CefListValue> args = answer->GetArgumentList();
    args->SetString(0, CefString("answer"));
    args->SetString(1, CefString("context"));
    args->SetInt(2, 1);
    args->SetBool(3, true);
    args->SetString(4, CefString("done"));
    args->SetInt(5, 0);
    args->SetBool(6, false);
    // True means the message was taken. Together with the empty script list below, it shows that
    // the answer went to the router and not down the signal path.
    EXPECT_TRUE(handler->OnProcessMessageReceived(browser.get(), browser->frame.get(), PID_BROWSER, answer));
    EXPECT_TRUE(browser->frame->scripts.isEmpty());
}

TEST(HandlerRendererProcess, RefusesMessagesWithoutAFrame)
{
    CefRefPtr<HandlerRendererProcess> handler = new HandlerRendererProcess();
    handler->OnRenderThreadCreated(CefListValue::Create());
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    // Made after the handler, so that the capture covers just the two calls below.
    CapturedLog log;
    EXPECT_FALSE(handler->OnProcessMessageReceived(browser.get(), nullptr, PID_BROWSER, message("signal", "{}")));
    // The missing frame is refused for a router message as well as for a signal, with the same log
    // line.
    EXPECT_FALSE(handler->OnProcessMessageReceived(browser.get(), nullptr, PID_BROWSER, message("cefQueryMsg", "answer")));
    EXPECT_EQ(log.lines(),
        (QStringList { QStringLiteral("Frame is not yet ready, do not process message"),
            QStringLiteral("Frame is not yet ready, do not process message") }));
}

TEST(HandlerRendererProcess, WritesUncaughtExceptionsWithTheirStack)
{
    // OnRenderThreadCreated is left out here: reporting an exception needs no router.
    CefRefPtr<HandlerRendererProcess> handler = new HandlerRendererProcess();
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    // These three lines are expected whatever the depth of the stack; the lines for the frames
    // follow them.
    const QStringList head { QStringLiteral("OnUncaughtException: qrc://ui/"),
        QStringLiteral("OnUncaughtException: Uncaught TypeError: x is not a function qrc://ui/index.js 12:3:9"),
        QStringLiteral("OnUncaughtException: 3:9") };
    for (int frames : { 0, 3 }) {
        CefRefPtr<FakeStackTrace> stack = new FakeStackTrace();
        QStringList expected = head;
        for (int i = 0; i < frames; ++i) {
            // The middle frame has no function name, which leaves two blanks in its line: the
            // three frames end in "f0 10:20", " 11:22" and "f2 12:24".
            stack->frames.push_back(new FakeStackFrame(i == 1 ? std::string() : "f" + std::to_string(i), 10 + i));
            expected << QStringLiteral("OnUncaughtException: qrc://ui/index.js %1 %2:%3")
                            .arg(i == 1 ? QString() : QStringLiteral("f%1").arg(i))
                            .arg(10 + i)
                            .arg((10 + i) * 2);
        }
        // A new capture for each round, so the second round does not see the lines of the first.
        CapturedLog log;
        handler->OnUncaughtException(browser.get(), browser->frame.get(), nullptr, new FakeException(), stack.get());
        EXPECT_EQ(log.lines(), expected) << frames;
    }
}

// The main program makes its render handler before it names its browser
// log: the handler's information lines wait for the log, never reaching
// standard error (a normal run prints nothing there).
TEST(AppRender, HandsOutOneRendererHandlerAndLogsItsLifeToTheBrowserLogOnceNamed)
{
    // Spans the whole life of the application object below, including the line written when its
    // handler goes away.
    CapturedLog standardError;
    {
        // Released at the end of this block, so both the created and the disposed line are written
        // before the log has a name.
        CefRefPtr<AppRender> app = new AppRender(CefCommandLine::CreateCommandLine());
        EXPECT_EQ(app->GetRenderProcessHandler().get(), app->GetRenderProcessHandler().get());
        EXPECT_TRUE(app->GetRenderProcessHandler());
        EXPECT_FALSE(app->GetBrowserProcessHandler());
        EXPECT_FALSE(app->GetResourceBundleHandler());
    }
    EXPECT_EQ(standardError.lines(), QStringList());

    QTemporaryDir logs;
    const QString browserLog = logs.filePath(QStringLiteral("cef.log"));
    // Naming the log writes out the lines that have been waiting, so the file can be read straight
    // afterwards.
    cefimpl::setLogTarget(browserLog, LOGSEVERITY_DEFAULT);
    QFile file(browserLog);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(file.readAll());
    // indexOf gives -1 for a missing text. The check for 0 or more proves the first line is there,
    // and the later comparison proves that the second is there and follows it.
    const int created = written.indexOf(QLatin1String("HandlerRendererProcess created"));
    EXPECT_GE(created, 0) << qPrintable(written);
    EXPECT_GT(written.indexOf(QLatin1String("HandlerRendererProcess disposed")), created) << qPrintable(written);
    // The named file vanishes with its temporary directory, so the log must not keep pointing
    // there for later tests.
    cefimpl::setLogTarget(QString(), LOGSEVERITY_DEFAULT);
}
