#pragma once

#include <QStringList>

// How the toolkit's accessibility bridge starts, so that a screen reader
// finds the program also when it is turned on after the program started.
// The bridge decides once, when it meets the desktop's accessibility bus,
// whether to join it, and never looks at the desktop's status again: a
// screen reader turned on later (by its key, which only changes that status)
// would never find the program. It is told to join any accessibility bus it
// meets, and a stale address of one is taken off the display first
// (AccessibilityBusAddress), or the bridge would join that dead bus and no
// other. The engine builds its accessibility tree once the bridge has joined
// a bus, whether or not a screen reader runs yet: the engine cannot take its
// tree down and build it again later.
class AccessibilityBridgeStart {
public:
    // Before the application object, while the process has one thread.
    // Answers what to log.
    static QStringList prepare();
};
