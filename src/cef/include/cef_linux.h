#pragma once

// The X display of the browser windows: a connection of the layer's own to
// the display Qt uses, flushed whenever the event loop goes idle. Null when
// the program runs without an X server (the offscreen platform).
typedef struct _XDisplay Display; // NOLINT(bugprone-reserved-identifier): Xlib's own name for Display
Display* cef_get_xdisplay();
