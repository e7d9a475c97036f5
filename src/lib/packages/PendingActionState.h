#pragma once

#include <QMetaType>
#include <QString>

// What the registry of running tool actions keeps for one held key: a snapshot
// of the action's progress taken when the key was claimed.
class PendingActionState {
public:
    PendingActionState() = default;
    PendingActionState(const QString& progressId, const QString& taskName, bool cancelable);

    const QString& getProgressId() const { return m_progressId; }
    const QString& getTaskName() const { return m_taskName; }
    bool isCancelable() const { return m_cancelable; }

private:
    QString m_progressId;
    QString m_taskName;
    bool m_cancelable = false;
};

Q_DECLARE_METATYPE(PendingActionState)
