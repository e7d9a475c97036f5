#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

// What failed when a file could not be replaced: the step and the system's words for it.
struct AtomicWriteError {
    enum class Step { Open, Permissions, Write, Commit };
    Step step = Step::Open;
    QString reason;
};

// Replaces the file in one step through a temporary file in the same folder, so that a reader never sees
// half a file and a failed write leaves the old one as it was. The permissions, when given, are set on the
// temporary file before any content reaches it; else a replaced file keeps its own and a new one gets the
// program's (OwnModes::FILE), whatever the umask. The folder must exist.
Result<void, AtomicWriteError> writeFileAtomically(
    const QString& path, const QByteArray& bytes, std::optional<QFileDevice::Permissions> permissions = std::nullopt);
