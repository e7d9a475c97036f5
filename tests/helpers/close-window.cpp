// Asks a window to close as a window manager's close button does: a
// WM_DELETE_WINDOW message. Tests use it to end a modal dialog whose answer
// never arrived, so that the test fails on its checks instead of waiting.
// Usage: ambrel-close-window WINDOW-ID (decimal, or hexadecimal with 0x).

#include "support/WindowCloseRequest.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WINDOW-ID\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    const unsigned long window = std::strtoul(argv[1], &end, 0);
    if (end == argv[1] || *end != '\0' || window == 0) {
        std::fprintf(stderr, "not a window id: %s\n", argv[1]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const bool sent = requestWindowClose(display, window);
    XCloseDisplay(display);
    return sent ? 0 : 1;
}
