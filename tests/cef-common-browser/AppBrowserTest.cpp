/*
 * Checks what the browser-side CEF application hands the engine (global settings, command-line
 * switches, the page scheme and its handlers) and then the presets for single browsers. No test
 * calls CefInitialize: the tests call the methods directly, on values they made themselves, and
 * compare what comes back. Log lines count as behaviour too. The expected paths come from state of
 * the whole process, namely the logs directory, the working directory and Qt's data location, so
 * what ran earlier in the process can matter.
 */
#include "AppBrowser.h"
#include "AppRender.h"
#include "BrowserSettingsSetup.h"
#include "HandlerGUILinux.h"
#include "desktop/OSIntegrationManagerLinux.h"
#include "foundation/Logging.h"
#include "page/SelfApi.h"

#include "MessageRecorder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace {

// CEF passes a registrar as a plain pointer and counts no references on it, so a test can keep one
// in a local variable.
class RecordingRegistrar : public CefSchemeRegistrar {
public:
    bool AddCustomScheme(const CefString& scheme_name, int options) override
    {
        // The list keeps order and duplicates, so comparing it with a single pair also shows that
        // nothing was registered twice.
        schemes << qMakePair(QString::fromStdString(scheme_name.ToString()), options);
        return true;
    }
    QList<QPair<QString, int>> schemes;
};

// The order of the members matters: api takes the address of desktop, and app that of api. They
// are destroyed in reverse, so each outlives the one that points to it.
struct AppFixture {
    OSIntegrationManagerLinux desktop { nullptr, QString() };
    SelfApi api { {}, {}, nullptr, &desktop, nullptr, nullptr };
    // The window shell is only reached once the engine runs.
    CefRefPtr<AppBrowser> app = new AppBrowser(nullptr, &api, new HandlerGUILinux(true));
};

QString text(const CefString& value) { return QString::fromStdString(value.ToString()); }

} // namespace

TEST(AppBrowser, GlobalSettingsNameTheBrowsersFilesBesideTheProgramsData)
{
    AppFixture f;
    MessageRecorder log;
    const CefSettings settings = f.app->SetupApplication();
    EXPECT_EQ(log.messages(QtInfoMsg), QStringList { QStringLiteral("CEF initSettings call") });
    // The engine refuses its sandbox to root; the log says why it is off.
    if (geteuid() == 0) {
        // Under any other user the test checks neither this flag nor the warnings; only a run as
        // root covers them.
        EXPECT_EQ(settings.no_sandbox, 1);
        EXPECT_EQ(log.messages(QtWarningMsg), QStringList { QStringLiteral("The renderer sandbox is off: the program runs as root") });
    }
    // The engine then takes no configuration from its command line, while switches added in
    // OnBeforeCommandLineProcessing still count.
    EXPECT_EQ(settings.command_line_args_disabled, 1);
    // CEF calls OnUncaughtException only when this size is above zero.
    EXPECT_EQ(settings.uncaught_exception_stack_size, 16);
    EXPECT_EQ(settings.log_severity, LOGSEVERITY_DEFAULT);
    EXPECT_EQ(text(settings.locale), QStringLiteral("en-US"));
    EXPECT_EQ(text(settings.log_file), getLogsHome().absoluteFilePath(QStringLiteral("cef.log")));
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    EXPECT_EQ(text(settings.user_data_path), QDir(data).absoluteFilePath(QStringLiteral("cef-data")));
    EXPECT_EQ(text(settings.cache_path), QDir(data).absoluteFilePath(QStringLiteral("cef-cache")));
    EXPECT_TRUE(QFileInfo(text(settings.cache_path)).isAbsolute());
    EXPECT_EQ(text(settings.resources_dir_path), QCoreApplication::applicationDirPath());
    // What the Part leaves alone stays at its default.
    EXPECT_TRUE(settings.root_cache_path.empty());
    EXPECT_TRUE(settings.locales_dir_path.empty());
    EXPECT_TRUE(settings.user_agent.empty());
    // With no path given, the engine starts this same executable for its subprocesses, which is
    // why main() calls CefExecuteProcess before it builds the application object.
    EXPECT_TRUE(settings.browser_subprocess_path.empty());
    EXPECT_EQ(settings.external_message_pump, 0);
    EXPECT_EQ(settings.remote_debugging_port, 0);
    // Nothing is created.
    EXPECT_FALSE(QFileInfo::exists(text(settings.cache_path)));
    // SetupApplication only names the directories. The check holds only if no earlier run has left
    // them at the data location.
    EXPECT_FALSE(QFileInfo::exists(text(settings.user_data_path)));
}

TEST(AppBrowser, WithoutLoggingTheBrowserLogLiesInTheWorkingDirectory)
{
    // The logs directory is the working directory until logging is set up.
    AppFixture f;
    EXPECT_EQ(text(f.app->SetupApplication().log_file), QDir::current().absoluteFilePath(QStringLiteral("cef.log")));
}

TEST(AppBrowser, AppendsTheFourSwitchesForEveryProcessType)
{
    AppFixture f;
    // The empty type stands for the browser process itself.
    for (const char* type : { "", "renderer", "gpu-process" }) {
        // A fresh command line for each type, or the switches added for one type would satisfy the
        // checks of the next.
        CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
        f.app->OnBeforeCommandLineProcessing(CefString(type), commandLine);
        EXPECT_TRUE(commandLine->HasSwitch(CefString("disable-gpu")));
        EXPECT_TRUE(commandLine->HasSwitch(CefString("disable-extensions")));
        EXPECT_TRUE(commandLine->HasSwitch(CefString("disable-plugins")));
        // Compares the whole value, so a second feature added to the list fails here; HasSwitch
        // would not notice it.
        EXPECT_EQ(commandLine->GetSwitchValue(CefString("disable-features")).ToString(), "NetworkService");
    }
}

// CEF expects the same custom schemes in each process, so the two applications must register
// identical lists.
TEST(AppBrowser, RegistersThePageSchemeAsTheRendererApplicationDoes)
{
    AppFixture f;
    RecordingRegistrar browserSide;
    f.app->OnRegisterCustomSchemes(&browserSide);
    CefRefPtr<AppRender> render = new AppRender(CefCommandLine::CreateCommandLine());
    RecordingRegistrar rendererSide;
    render->OnRegisterCustomSchemes(&rendererSide);
    // The options are a set of bits, 0x40 + 0x08 + 0x01 = 0x49. The comparison is exact: one bit
    // more or less on either side fails.
    const QList<QPair<QString, int>> expected { qMakePair(QStringLiteral("qrc"), 0x49) };
    EXPECT_EQ(browserSide.schemes, expected);
    EXPECT_EQ(rendererSide.schemes, expected);
}

TEST(AppBrowser, HandsOutOneProcessHandlerAndAFreshBundleHandlerEachTime)
{
    AppFixture f;
    EXPECT_EQ(f.app->GetBrowserProcessHandler().get(), f.app->GetBrowserProcessHandler().get());
    // The second getter returns the derived type. The cast to the base comes first because a base
    // part may lie at another address than the whole object.
    EXPECT_EQ(
        f.app->GetBrowserProcessHandler().get(), static_cast<CefBrowserProcessHandler*>(f.app->GetAmbrelBrowserProcessHandler().get()));
    // Both references are held until the comparison. Were the first released early, the second
    // object could reuse its address and look like the same one.
    CefRefPtr<CefResourceBundleHandler> first = f.app->GetResourceBundleHandler();
    CefRefPtr<CefResourceBundleHandler> second = f.app->GetResourceBundleHandler();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_FALSE(f.app->GetRenderProcessHandler());
}

TEST(BrowserSettingsSetup, PresetsWriteTheirFieldsAndLeaveTheRest)
{
    CefBrowserSettings page;
    // Values no default would give, set before the preset runs: finding them again below shows
    // that the preset left these fields alone.
    page.standard_font_family = CefString("Serif One");
    page.default_font_size = 17;
    page.javascript = STATE_DISABLED;
    BrowserSettingsSetup::setupAmbrel(page);
    // The second call shows that applying the preset twice gives the same result as once.
    BrowserSettingsSetup::setupAmbrel(page);
    EXPECT_EQ(page.windowless_frame_rate, 60);
    // A failure names the index in this list: "page field 11" is javascript, which was disabled
    // above and must stay so.
    const QList<QPair<cef_state_t, cef_state_t>> pageStates { { page.javascript_close_windows, STATE_DISABLED },
        { page.javascript_access_clipboard, STATE_ENABLED }, { page.plugins, STATE_DISABLED },
        { page.universal_access_from_file_urls, STATE_ENABLED }, { page.file_access_from_file_urls, STATE_ENABLED },
        { page.web_security, STATE_DISABLED }, { page.text_area_resize, STATE_DISABLED }, { page.local_storage, STATE_ENABLED },
        { page.databases, STATE_DISABLED }, { page.application_cache, STATE_ENABLED }, { page.webgl, STATE_DISABLED },
        { page.javascript, STATE_DISABLED }, { page.remote_fonts, STATE_DEFAULT }, { page.image_loading, STATE_DEFAULT } };
    for (int i = 0; i < pageStates.size(); ++i)
        EXPECT_EQ(pageStates.at(i).first, pageStates.at(i).second) << "page field " << i;
    EXPECT_EQ(text(page.standard_font_family), QStringLiteral("Serif One"));
    EXPECT_EQ(page.default_font_size, 17);

    CefBrowserSettings tools;
    // The page preset writes 60 here, so a 5 that survives shows that the tools preset does not
    // touch the rate.
    tools.windowless_frame_rate = 5;
    BrowserSettingsSetup::setupDevTools(tools);
    EXPECT_EQ(tools.windowless_frame_rate, 5);
    // The last four fields are ones the page preset sets; the tools preset must leave them at
    // their default.
    const QList<QPair<cef_state_t, cef_state_t>> toolStates { { tools.plugins, STATE_ENABLED },
        { tools.universal_access_from_file_urls, STATE_ENABLED }, { tools.file_access_from_file_urls, STATE_ENABLED },
        { tools.web_security, STATE_DISABLED }, { tools.local_storage, STATE_DEFAULT }, { tools.databases, STATE_DEFAULT },
        { tools.application_cache, STATE_DEFAULT }, { tools.javascript_close_windows, STATE_DEFAULT } };
    for (int i = 0; i < toolStates.size(); ++i)
        EXPECT_EQ(toolStates.at(i).first, toolStates.at(i).second) << "tools field " << i;
}
