// Entry of the engine's subprocesses (renderer, zygote, utility). The engine
// runs them itself; no program code runs inside them: the page's side of the
// query bridge and signal delivery run in the main program (see
// CefRenderProcessHandler), so no application object is passed here.
#include "include/cef_app.h"

int main(int argc, char* argv[])
{
    CefMainArgs mainArgs(argc, argv);
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
    commandLine->InitFromArgv(argc, argv);
    // Without a process-type switch this answers -1: exit status 255.
    return CefExecuteProcess(mainArgs, nullptr, nullptr);
}
