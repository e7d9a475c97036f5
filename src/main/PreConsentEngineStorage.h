#pragma once

#include "include/cef_app.h"

#include <QString>

// Until the user accepts the agreement, the browser engine keeps its profile
// (session store, cookies, cache) in a folder of the user's private runtime
// folder instead of the home. The engine opens and writes some of those files
// on its own threads, some only as its pages close at the program's end, so a
// run that ends with "Decline and quit" could not reliably take them back
// from the home. The folder is emptied when such a run starts and removed at
// its end; a run after the acceptance keeps its profile in the home.
class PreConsentEngineStorage {
public:
    // `<runtime folder>/halvorn-ambrel-engine`; empty when the user has no
    // private runtime folder.
    static QString folder();
    // Empties the folder and points the engine's data and cache into it.
    // Without a runtime folder the settings stay as they are and false is
    // returned.
    static bool redirect(CefSettings& settings);
    // Removes the folder if this run redirected the engine into it: after
    // the engine has shut down.
    static void removeIfUsed();
};
