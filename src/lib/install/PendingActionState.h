#pragma once

#include <QMetaType>
#include <QString>

// What the registry of running tool actions keeps for one held key: a snapshot
// of the action's progress taken when the key was claimed.
class PendingActionState {
public:
    PendingActionState() = default;
    PendingActionState(const QString& progressId, const QString& taskName, bool cancelable);

    const QString& getProgressId() const { return progressId; }
    const QString& getTaskName() const { return taskName; }
    bool isCancelable() const { return cancelable; }

private:
    QString progressId;
    QString taskName;
    bool cancelable = false;
};

Q_DECLARE_METATYPE(PendingActionState)
