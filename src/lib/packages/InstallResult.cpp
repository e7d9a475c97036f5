#include "packages/InstallResult.h"

InstallResult::InstallResult(InstallOutcome outcome, const QString& message, PatchOutcome patchOutcome, bool complete)
    : m_message(message)
    , m_outcome(outcome)
    , m_patchOutcome(patchOutcome)
    , m_complete(complete)
{
}

Result<void> InstallResult::getResult() const
{
    // Compared unsigned, so a value outside the enumeration counts as a failure.
    if (static_cast<quint32>(m_outcome) > static_cast<quint32>(InstallOutcome::INSTALLED) || !m_complete)
        return errorResult(m_message);
    return valueResult();
}
