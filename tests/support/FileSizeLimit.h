#pragma once

#include <QtGlobal>

#include <csignal>
#include <sys/resource.h>

// Lowers the process's file size limit for the life of the object, with
// SIGXFSZ ignored: a write past the limit then fails midway instead of
// ending the process, as a crash or a quota would cut it short. The limit
// holds for every thread of the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_previousLimit {};
    struct sigaction m_previousAction { };
};
