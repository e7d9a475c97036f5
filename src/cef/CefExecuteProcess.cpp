/*
 * Entry point shared by the main program and the engine's subprocesses. A command line with a
 * process type is handed to the engine's subprocess entry, whose result is returned; otherwise the
 * application registers its custom schemes and -1 tells the caller to carry on as the main
 * process. Each accepted scheme is recorded in the process state and then registered with the
 * engine, possibly under another name. This has to run before the application object is created,
 * because the engine takes schemes only until then.
 */
#include "impl/ProcessState.h"
#include "include/base/cef_logging.h"
#include "include/cef_app.h"

#include <QCoreApplication>
#include <QWebEngineUrlScheme>

#include <cstring>

namespace QtWebEngineCore {
// The engine's subprocess entry, exported by its core library.
Q_DECL_IMPORT int processMain(int argc, const char** argv);
} // namespace QtWebEngineCore

namespace {

// Names the engine serves itself; a program scheme of such a name gets an
// engine-side name of its own.
bool isEngineScheme(const QString& name)
{
    static const QStringList reserved { QStringLiteral("qrc") };
    return reserved.contains(name);
}

// Schemes whose meaning is fixed by the engine or the web; a program cannot take these over, not
// even under another name.
bool isUnmappable(const QString& name)
{
    static const QStringList builtin { QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"), QStringLiteral("ftp"),
        QStringLiteral("data"), QStringLiteral("blob"), QStringLiteral("about"), QStringLiteral("javascript"), QStringLiteral("ws"),
        QStringLiteral("wss"), QStringLiteral("chrome"), QStringLiteral("devtools"), QStringLiteral("view-source") };
    return builtin.contains(name);
}

class SchemeRegistrar : public CefSchemeRegistrar {
public:
    bool AddCustomScheme(const CefString& scheme_name, int options) override
    {
        // Lower case first, so that "HTTP" is refused just as "http" is.
        const QString name = QString::fromStdString(scheme_name.ToString()).toLower();
        if (name.isEmpty() || isUnmappable(name))
            return false;
        cefimpl::RegisteredScheme scheme;
        scheme.publicName = name;
        // The public name stays as the program gave it, in lower case: "qrc" is known to the
        // engine as "x-qrc", while "app" keeps its name on both sides.
        scheme.engineName = isEngineScheme(name) ? QStringLiteral("x-") + name : name;
        scheme.options = options;
        // A scheme the process state turns down never reaches the engine.
        if (!cefimpl::ProcessState::instance().addScheme(scheme))
            return false;
        if (QCoreApplication::instance())
            LOG(WARNING) << "Scheme " << name.toStdString() << " registered after the application object exists; the engine may ignore it";

        QWebEngineUrlScheme engineScheme(scheme.engineName.toUtf8());
        // Standard schemes have a host in their addresses; for the others everything after the
        // colon is a path.
        engineScheme.setSyntax(
            (options & CEF_SCHEME_OPTION_STANDARD) ? QWebEngineUrlScheme::Syntax::Host : QWebEngineUrlScheme::Syntax::Path);
        QWebEngineUrlScheme::Flags flags;
        if (options & CEF_SCHEME_OPTION_SECURE)
            flags |= QWebEngineUrlScheme::SecureScheme;
        if (options & CEF_SCHEME_OPTION_LOCAL)
            flags |= QWebEngineUrlScheme::LocalScheme;
        // Either option is enough, as the engine has one flag for both.
        if (options & (CEF_SCHEME_OPTION_CORS_ENABLED | CEF_SCHEME_OPTION_FETCH_ENABLED))
            flags |= QWebEngineUrlScheme::CorsEnabled;
        if (options & CEF_SCHEME_OPTION_CSP_BYPASSING)
            flags |= QWebEngineUrlScheme::ContentSecurityPolicyIgnored;
        engineScheme.setFlags(flags);
        QWebEngineUrlScheme::registerScheme(engineScheme);
        return true;
    }
};

bool hasProcessType(const CefMainArgs& args)
{
    // Starts at 1 to pass over the program name. The 7 is the length of "--type=", so "--type"
    // with no equals sign does not match.
    for (int i = 1; i < args.argc; ++i)
        if (args.argv[i] && std::strncmp(args.argv[i], "--type=", 7) == 0)
            return true;
    return false;
}

} // namespace

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info)
{
    (void)windows_sandbox_info;
    if (hasProcessType(args)) {
        // QCoreApplication takes the count by reference and keeps it, so it needs a variable that
        // lives as long as the object.
        int argc = args.argc;
        QCoreApplication app(argc, args.argv);
        return QtWebEngineCore::processMain(args.argc, const_cast<const char**>(args.argv));
    }
    if (application) {
        cefimpl::ProcessState::instance().setRendererApp(application);
        // Lives only for the call below; the application must not keep the pointer.
        SchemeRegistrar registrar;
        application->OnRegisterCustomSchemes(&registrar);
    }
    return -1;
}
