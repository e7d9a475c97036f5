#pragma once

class QAccessibleEvent;

namespace cefimpl {

// The engine tells assistive technology of no name change in the page (a
// progress bar's new stage, a button's new label): a screen reader keeps the
// first name it read. Every accessibility event of an object first compares
// the object's name with the one last seen, and a new name is told before
// the event goes on to the desktop's bridge.
class AccessibleNameChanges {
public:
    // Once per process, on the main thread.
    static void install();

private:
    static void onEvent(QAccessibleEvent* event);
    static void forward(QAccessibleEvent* event);
};

} // namespace cefimpl
