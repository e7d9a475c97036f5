#pragma once

#include <QStringList>

// The program's own command line. The application object gets only the
// program path, because the browser engine takes switches from the
// application's arguments; everything of ours reads the arguments here.
namespace ProgramArguments {
void keep(int argc, char** argv);
QStringList all();
} // namespace ProgramArguments
