// The folder check as a separate process, for tests that run it where the
// system's accounts differ (a private mount namespace with other account
// files): prints why the folder fails, or nothing when it passes.
// Usage: ambrel-trust-probe FOLDER
#include "foundation/FolderTrust.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2)
        return 2;
    const QByteArray problem = FolderTrust::problem(arguments.at(1)).toUtf8();
    std::fwrite(problem.constData(), 1, static_cast<size_t>(problem.size()), stdout);
    return 0;
}
