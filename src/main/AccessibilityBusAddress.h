#pragma once

#include <QString>

#include <optional>

struct _XDisplay; // NOLINT(bugprone-reserved-identifier): Xlib's own name for Display

// The address of the accessibility bus that the desktop's launcher of it
// leaves on the display (the root window's "AT_SPI_BUS"), which the toolkit
// takes before the one the session bus names. A launcher that ended without
// taking it back leaves an address where no bus listens; a toolkit that
// joins that dead bus as it starts stays off every bus, also off the live one
// that a screen reader turned on later brings.
class AccessibilityBusAddress {
public:
    // The display's address, when it has one.
    static std::optional<QString> of(_XDisplay* display);
    // Removes the display's address when no bus listens there (no socket, or
    // nothing accepting on it), and answers the address removed. An address
    // of another transport, or one this process may not reach, stays.
    static std::optional<QString> removeIfStale(_XDisplay* display);
    // Whether a bus may listen at a D-Bus address: false when it names no
    // bus, or only local sockets that do not exist or accept nothing.
    static bool mayListen(const QString& address);
};
