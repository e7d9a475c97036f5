/*
 * Supplies the process-wide configuration of the embedded browser. The constructor builds one
 * HandlerBrowserProcess, and both process-handler getters hand out that same object.
 * SetupApplication only fills and returns a settings value, while the overrides are called by CEF
 * itself as it starts.
 */
#include "AppBrowser.h"

#include "LoggingResourceBundleHandler.h"
#include "RendererSandbox.h"
#include "foundation/Logging.h"
#include "foundation/OS.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
// Resolves name against directory. The text goes over as UTF-8, which CefString decodes, so a
// folder name with non-ASCII letters survives.
CefString nativeAbsolutePath(const QDir& directory, const QString& name)
{
    const QString path = QDir::toNativeSeparators(QFileInfo(directory, name).absoluteFilePath());
    return CefString(path.toUtf8().toStdString());
}
} // namespace

AppBrowser::AppBrowser(PageHost* host, SelfApi* api, CefRefPtr<HandlerGUI> pageWindow)
    : m_processHandler(new HandlerBrowserProcess(host, api, pageWindow))
{
}

AppBrowser::~AppBrowser() { m_processHandler = nullptr; }

CefSettings AppBrowser::SetupApplication()
{
    qInfo() << "CEF initSettings call";
    CefSettings settings;
    settings.locale = "en-US";
    const RendererSandbox sandbox = RendererSandbox::decide();
    sandbox.log();
    // The field is a negation: an enabled sandbox writes 0.
    settings.no_sandbox = sandbox.enabled ? 0 : 1;
    // Switches on the program's own command line do not configure the browser; those added in
    // OnBeforeCommandLineProcessing still apply.
    settings.command_line_args_disabled = 1;
    settings.uncaught_exception_stack_size = 16;
    settings.log_severity = LOGSEVERITY_DEFAULT;
    settings.log_file = nativeAbsolutePath(getLogsHome(), QStringLiteral("cef.log"));
    const QDir dataDirectory(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    settings.user_data_path = nativeAbsolutePath(dataDirectory, QStringLiteral("cef-data"));
    settings.cache_path = nativeAbsolutePath(dataDirectory, QStringLiteral("cef-cache"));
    if (OS::isLinux)
        settings.resources_dir_path = CefString(QCoreApplication::applicationDirPath().toUtf8().toStdString());
    return settings;
}

CefRefPtr<HandlerBrowserProcess> AppBrowser::GetAmbrelBrowserProcessHandler() const { return m_processHandler; }

void AppBrowser::OnBeforeCommandLineProcessing(const CefString& process_type, CefRefPtr<CefCommandLine> command_line)
{
    (void)process_type;
    // macOS keeps GPU acceleration; the other systems run without it.
    if (!OS::isMac)
        command_line->AppendSwitch(CefString("disable-gpu"));
    command_line->AppendSwitch(CefString("disable-extensions"));
    command_line->AppendSwitch(CefString("disable-plugins"));
    command_line->AppendSwitchWithValue(CefString("disable-features"), CefString("NetworkService"));
}

void AppBrowser::OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar)
{
    // The scheme name must stay equal to the literal "qrc" under which HandlerBrowserProcess
    // registers its factory, or page addresses find no handler.
    registrar->AddCustomScheme(CefString(PageScheme), PageSchemeOptions);
}

CefRefPtr<CefResourceBundleHandler> AppBrowser::GetResourceBundleHandler() { return new LoggingResourceBundleHandler(); }

CefRefPtr<CefBrowserProcessHandler> AppBrowser::GetBrowserProcessHandler() { return m_processHandler.get(); }
