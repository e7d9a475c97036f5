#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (the session manager's logout, Ctrl+C, a
// closed terminal) into a request on the main thread. The handler only
// writes the signal's number into a pipe that a notifier reads there. Once
// the program has begun to end, a further signal ends the process at once.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // One at a time: it owns the signals' handlers. A new one starts with
    // the program not ending.
    explicit TerminationSignals(QObject* parent);
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // From now on a signal ends the process at once.
    static void markEnding();
    // "SIGTERM" and the like.
    static QString name(int signalNumber);

signals:
    void received(int signalNumber);

private:
    void readPending();

    QSocketNotifier* m_notifier = nullptr;
};
