#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs one test of this very program again in a child process on a session
// bus of its own that starts no service on demand (tests/support/session-bus.conf),
// so that a keyring installed on the machine is never started (and never
// prompts) unless the test starts one itself. The child has a HOME and a
// runtime folder of its own and finds `childVariable` set to "1".
class PrivateSessionBus {
public:
    struct Outcome {
        int exitCode = -1;
        QByteArray output;
    };

    // `prelude` is shell text run on the new bus before the test, with the
    // child's HOME already set (e.g. to start a keyring daemon).
    static Outcome runTest(const QString& testName, const char* childVariable, const QString& prelude = QString(), int timeoutMs = 120000);

    // True in the child started by runTest.
    static bool isChild(const char* childVariable);
};
