#pragma once

#include <QIODevice>

class QApplication;
class RemoteApplications;

// The hidden feed dump mode: refreshes the remote feeds once, prints every
// entry with its download address and ends the program with a code that tells
// whether the feed was complete.
class InternalCommandLineOptionsHandler {
public:
    // Exit codes of the mode.
    static constexpr int DUMPED = 0;
    static constexpr int REFRESH_FAILED = 1;
    static constexpr int FEED_INCOMPLETE = 2;
    // A feed with fewer entries than this is taken as broken.
    static constexpr int MINIMUM_ENTRIES = 30;
    // How long the end waits for tasks still running on workers.
    static constexpr int WORK_END_LIMIT_MS = 30000;

    InternalCommandLineOptionsHandler() = default;

    // Runs the dump on the calling (main) thread into standard output and asks
    // the running event loop to exit with the mode's code, once the work the
    // dump left behind has ended. application is not used.
    void handle(RemoteApplications* remoteApplications, QApplication* application);
    // The dump itself: writes nothing unless the feed is complete; returns the exit code.
    int dump(RemoteApplications* remoteApplications, QIODevice* output) const;

private:
    static constexpr int POLL_MS = 10;

    static void exitOnceWorkEnded(int code);
};
