#pragma once

#include <QObject>
#include <QString>

// The one recorder of usage statistics. Callers name what happened through a
// typed event and never build records themselves; recording never fails
// towards the caller.
class StatisticsManager : public QObject {
    Q_OBJECT
public:
    static const QString PATCH_SUCCEEDED_EVENT;
    static const QString PATCH_FAILED_EVENT;

    explicit StatisticsManager(QObject* parent = nullptr);

    // The outcome of installing a build through a patch chain.
    void event_PatchResult(const QString& applicationType, bool success);

protected:
    // Records one tool event. Until the recorder and its event log exist, an
    // event is only written to the program's log.
    virtual void recordToolEvent(const QString& eventId, const QString& applicationType);
};
