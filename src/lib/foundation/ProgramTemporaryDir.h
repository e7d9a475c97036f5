#pragma once

#include <QString>
#include <QTemporaryDir>

// A temporary folder of this program, named under the program's own prefix
// ("halvorn-ambrel-tmp-<process id>-XXXXXX" in the system's temporary
// location) and removed with this object. The process id in the name and a
// lock the process holds inside tell a folder in use from one that a killed
// process left behind: removeStale deletes the latter.
class ProgramTemporaryDir {
public:
    ProgramTemporaryDir();
    ~ProgramTemporaryDir();

    ProgramTemporaryDir(const ProgramTemporaryDir&) = delete;
    ProgramTemporaryDir& operator=(const ProgramTemporaryDir&) = delete;

    bool isValid() const;
    QString path() const;
    QString errorString() const;

    static QString namePrefix();
    // Removes the folders under the prefix in `parent` (the system's
    // temporary location by default) that no running process holds, and
    // returns how many it removed. Only real folders of the current user are
    // looked at; links are never followed.
    static int removeStale(const QString& parent = QString());

private:
    QTemporaryDir m_directory;
    int m_lockFd = -1;
    QString m_error;
};
