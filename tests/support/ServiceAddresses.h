#pragma once

#include <QProcessEnvironment>
#include <QString>

// The program's publisher services (feeds, packages, account, statistics,
// support) in the environment of a process a test starts: every one of them
// at `server`, so that the process looks up no name.
void pointServicesAt(QProcessEnvironment& environment, const QString& server);

// A local address where nothing answers, for a run that is given no
// publisher: its requests are refused at once instead of looking up the
// built-in hosts.
QString unansweredLocalServer();
