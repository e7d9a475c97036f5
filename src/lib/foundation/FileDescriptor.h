#pragma once

// Owns one open file descriptor and closes it when it goes, so that a
// descriptor opened on the way into a function cannot leak through an early
// return. -1 owns nothing. Moves, never copies. Closing is async-signal-safe:
// an owner may go between fork and exec.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor = -1) noexcept;
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_descriptor; }
    bool isOpen() const { return m_descriptor >= 0; }
    // Closes the owned descriptor now; owns nothing afterwards.
    void reset();
    // Hands the descriptor over without closing it; owns nothing afterwards.
    int release();

private:
    int m_descriptor;
};
