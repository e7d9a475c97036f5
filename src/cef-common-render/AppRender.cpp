/*
 * Registers "qrc" as a standard, secure scheme open to fetch, and shares one renderer-process
 * handler, made at construction, with whoever asks for it.
 */
#include "AppRender.h"

AppRender::AppRender(CefRefPtr<CefCommandLine> commandLine)
    : m_handler(new HandlerRendererProcess())
{
    (void)commandLine;
}

AppRender::~AppRender() { m_handler = nullptr; }

void AppRender::OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar)
{
    registrar->AddCustomScheme(CefString("qrc"), CEF_SCHEME_OPTION_STANDARD | CEF_SCHEME_OPTION_SECURE | CEF_SCHEME_OPTION_FETCH_ENABLED);
}

CefRefPtr<CefRenderProcessHandler> AppRender::GetRenderProcessHandler() { return m_handler.get(); }
