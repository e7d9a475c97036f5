#include "ProgramArguments.h"

#include <cstring>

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

bool contains(int argc, char** argv, const char* option)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], option) == 0)
            return true;
    return false;
}

} // namespace ProgramArguments
