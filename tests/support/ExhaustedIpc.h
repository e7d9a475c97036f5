#pragma once

#include <QByteArray>
#include <QString>

// Every System V segment, or every semaphore set, that the IPC namespace
// allows, made private by another user (AnotherUser): the system limits
// them per namespace, not per user, so anyone can take them all. Made only
// in an IPC namespace of the process's own, never in the one it was started
// in, which others share; removed again with the object.
class ExhaustedIpc {
public:
    enum class Kind { Segments, SemaphoreSets };

    explicit ExhaustedIpc(Kind kind);
    ~ExhaustedIpc();
    ExhaustedIpc(const ExhaustedIpc&) = delete;
    ExhaustedIpc& operator=(const ExhaustedIpc&) = delete;

    // True once the system refused one more for want of room.
    bool made() const { return m_made; }
    // Removes them before the object goes.
    void release();

    // The running test again, in a child of the test program in a private
    // IPC namespace (unshare --ipc, as the superuser), with the variable set
    // to the value; `passed` says whether it passed. The child's output, for
    // a failure message.
    static QString runTestInPrivateNamespace(const char* variable, const QByteArray& value, bool* passed);
    // Whether this process's IPC namespace is one of its own, not its parent's.
    static bool inPrivateNamespace();

private:
    Kind m_kind;
    bool m_made = false;
};
