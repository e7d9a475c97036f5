#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTimer>

// Answers the folder chooser titled `title` like a user: types `steps`
// (xdotool key names, "type:" for text) once its window is there. A busy X
// server can lose a key sent while the dialog is still settling, and the
// dialog then waits forever, so the answer is given again until the window
// has gone. The display is the test's own unless one is named.
//
// Whatever keeps the answer from arriving, the dialog ends: once the
// deadline has passed, the user stops typing and asks the dialog to close as
// a window manager would, again every two seconds while this object lives.
// The dialog runs modally in the test's process; the request is sent from
// this process's event loop, which the dialog's own loop runs.
class ChooserUser {
public:
    ChooserUser(const QString& title, const QStringList& steps, const QString& display = QString(), int deadlineMs = 90000);
    ~ChooserUser();

    ChooserUser(const ChooserUser&) = delete;
    ChooserUser& operator=(const ChooserUser&) = delete;

    // 0 once the chooser has gone after the answer. Waits with the event
    // loop running: a toolkit in this process unmaps the closed dialog only
    // when its events are processed. Otherwise what the user's tools said is
    // written to the test's output.
    int exitCode();

private:
    void giveUp();

    QString m_title;
    QProcessEnvironment m_environment;
    QProcess m_process;
    QTimer m_deadline;
};
