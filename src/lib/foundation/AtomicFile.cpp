/*
 * Writes to a temporary file and renames it over the target only after each earlier step has
 * succeeded. Every failure returns with its step named, and QSaveFile then discards the temporary
 * file on destruction.
 */
#include "foundation/AtomicFile.h"

#include "foundation/OwnModes.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

namespace {

ErrorResultClass<AtomicWriteError> failure(AtomicWriteError::Step step, const QString& reason) { return { { step, reason } }; }

} // namespace

Result<void, AtomicWriteError> writeFileAtomically(
    const QString& path, const QByteArray& bytes, std::optional<QFileDevice::Permissions> permissions)
{
    // A file replaced keeps its mode; a new one gets the program's.
    const bool isNew = !QFileInfo::exists(path);
    // Whether the target exists was asked before this point, as the answer decides about the mode
    // below.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failure(AtomicWriteError::Step::Open, file.errorString());
    if (permissions && !file.setPermissions(*permissions))
        return failure(AtomicWriteError::Step::Permissions, file.errorString());
    if (!permissions && isNew && !OwnModes::settle(file.handle(), OwnModes::FILE))
        return failure(AtomicWriteError::Step::Permissions, QString::fromLocal8Bit(strerror(errno)));
    const qint64 written = file.write(bytes);
    if (written != bytes.size()) {
        // A short write may come without an error text; 10 bytes of 25 then read as "wrote only 10
        // bytes of 25 total".
        const QString reason = written < 0 || file.error() != QFileDevice::NoError
            ? file.errorString()
            : QStringLiteral("wrote only %1 bytes of %2 total").arg(written).arg(bytes.size());
        return failure(AtomicWriteError::Step::Write, reason);
    }
    // Only here does the new content take the target's place.
    if (!file.commit())
        return failure(AtomicWriteError::Step::Commit, file.errorString());
    return {};
}
