#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Answers the folder chooser titled `title` like a user: types `steps`
// (xdotool key names, "type:" for text) once its window is there. A busy X
// server can lose a key sent while the dialog is still settling, and the
// dialog then waits forever, so the answer is given again until the window
// has gone. The display is the test's own unless one is named.
class ChooserUser {
public:
    ChooserUser(const QString& title, const QStringList& steps, const QString& display = QString());
    ~ChooserUser();

    ChooserUser(const ChooserUser&) = delete;
    ChooserUser& operator=(const ChooserUser&) = delete;

    // 0 once the chooser has gone after the answer. Waits with the event
    // loop running: a toolkit in this process unmaps the closed dialog only
    // when its events are processed.
    int exitCode();

private:
    QProcess m_process;
};
