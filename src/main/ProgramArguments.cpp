/*
 * Keeps a decoded copy of the command line in a function-local static list; all() returns an empty
 * list until keep() has run.
 */
#include "ProgramArguments.h"

namespace ProgramArguments {

namespace {
    QStringList& stored()
    {
        static QStringList arguments;
        return arguments;
    }
} // namespace

void keep(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    stored() = arguments;
}

QStringList all() { return stored(); }

} // namespace ProgramArguments
