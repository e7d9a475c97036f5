#pragma once

#include <QProcess>

#include <sys/types.h>

// A process that can be tied to the program's life: with endsWithProgram set,
// the child is killed by the kernel when the thread that started it (and so
// the program) goes away, even by SIGKILL. Helpers that only work for the
// program (unpacking, copying, patching) must not run on without it.
class ChildProcess : public QProcess {
    Q_OBJECT
public:
    explicit ChildProcess(bool endsWithProgram, QObject* parent = nullptr);

    // The child reads its standard input from this descriptor (one end of a
    // pipe or socket the caller feeds) instead of what QProcess set up.
    void setStandardInputDescriptor(int descriptor) { m_inputDescriptor = descriptor; }

    // The child leads a process group of its own, which the warden ends with
    // the program (ProcessGroupWarden); the caller ends it with the child.
    void placeInOwnGroup(int wardenDescriptor)
    {
        m_ownGroup = true;
        m_wardenDescriptor = wardenDescriptor;
    }

    // Hides QProcess::start, through which a tied child would only learn of
    // the program's death once the parent let it go on towards its program.
    void start(const QString& program, const QStringList& arguments, OpenMode mode = ReadWrite);

protected:
    void setupChildProcess() override;

private:
    const bool m_endsWithProgram;
    const pid_t m_parentPid;
    int m_inputDescriptor = -1;
    bool m_ownGroup = false;
    int m_wardenDescriptor = -1;
};
