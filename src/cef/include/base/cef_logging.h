#pragma once

#include <sstream>

// The browser log: lines go to the settings' log_file (appended), with the
// engine's usual prefix, when their severity reaches log_severity; without a
// log file they go to standard error. Before CefInitialize, information lines
// wait for the log file (and a process that never names one drops them);
// warnings and errors go to standard error at once.
//   LOG(INFO) << "text " << value;
namespace cef_logging {
enum Severity { LOG_VERBOSE = -1, LOG_INFO = 0, LOG_WARNING = 1, LOG_ERROR = 2, LOG_FATAL = 3 };

class LogMessage {
public:
    LogMessage(const char* file, int line, Severity severity);
    ~LogMessage();
    std::ostream& stream() { return m_stream; }

private:
    const char* m_file;
    int m_line;
    Severity m_severity;
    std::ostringstream m_stream;
};
} // namespace cef_logging

#define LOG(severity) ::cef_logging::LogMessage(__FILE__, __LINE__, ::cef_logging::LOG_##severity).stream()
