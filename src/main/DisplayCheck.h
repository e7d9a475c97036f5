#pragma once

// Whether the window system the program's window needs can be reached,
// asked before the application object exists: without a display the toolkit
// would end the process with an abort instead of a clear word.
class DisplayCheck {
public:
    // The line the program prints when no display can be reached.
    static const char* const NO_DISPLAY_MESSAGE;

    // True unless the toolkit would use the X server (no other platform is
    // asked for) and no X display can be opened.
    static bool isReachable();
    // Whether the toolkit will use the X server: no other platform is asked for.
    static bool isX11Platform();
};
