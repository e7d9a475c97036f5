/*
 * Copies the given values into the snapshot, which offers no setters afterwards.
 */
#include "packages/PendingActionState.h"

PendingActionState::PendingActionState(const QString& progressId, const QString& taskName, bool cancelable)
    : m_progressId(progressId)
    , m_taskName(taskName)
    , m_cancelable(cancelable)
{
}
