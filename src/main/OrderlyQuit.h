#pragma once

#include <QObject>

class ProgressManager;
class StatisticsManager;

// The program's end, whoever asked for it (the tray menu, the page, a
// termination signal), run when the event loop has been told to quit and
// before the window and the engine close: running actions are cancelled as
// the user's "Stop all" cancels them, those the user sees (installs,
// updates, removals) are given a few seconds to clean up, and the buffered
// statistics are written.
class OrderlyQuit : public QObject {
    Q_OBJECT
public:
    OrderlyQuit(ProgressManager* progress, StatisticsManager* statistics, QObject* parent);

    void finishWork();

private:
    void waitForActionsToEnd();

    ProgressManager* m_progress;
    StatisticsManager* m_statistics;
};
