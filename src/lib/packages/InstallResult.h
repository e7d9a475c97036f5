#pragma once

#include "foundation/Result.h"

#include <QString>
#include <QtGlobal>

// What happened to the build.
enum class InstallOutcome : qint32 {
    ALREADY_PRESENT = 0, // the same build was already in place and was kept
    INSTALLED = 1,
    FAILED = 2,
};

// What happened to the patch chain.
enum class PatchOutcome : qint32 {
    NOT_PATCHED = 0,
    PATCH_FAILED = 1, // the chain failed and no full package was tried
    PATCH_FALLBACK = 2, // the chain failed and the full package was used
    PATCHED = 3,
};

// The outcome of one installer action. "complete" is false when the build is
// in place but its marker file was not written, which still fails the action.
class [[nodiscard]] InstallResult {
public:
    InstallResult(InstallOutcome outcome, const QString& message, PatchOutcome patchOutcome, bool complete);

    InstallOutcome getDetails() const { return m_outcome; }
    PatchOutcome getPatchDetails() const { return m_patchOutcome; }
    bool isComplete() const { return m_complete; }

    // Success for a build kept or installed whose action completed; otherwise
    // the message as the error.
    Result<void> getResult() const;

private:
    QString m_message;
    InstallOutcome m_outcome;
    PatchOutcome m_patchOutcome;
    bool m_complete;
};
