/*
 * Copies the three values; later changes to the progress don't reach them.
 */
#include "install/PendingActionState.h"

PendingActionState::PendingActionState(const QString& progressId, const QString& taskName, bool cancelable)
    : progressId(progressId)
    , taskName(taskName)
    , cancelable(cancelable)
{
}
