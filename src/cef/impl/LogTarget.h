#pragma once

#include <QString>

namespace cefimpl {
// Where LOG lines go from now on; severity is a cef_log_severity_t.
void setLogTarget(const QString& file, int severity);
} // namespace cefimpl
