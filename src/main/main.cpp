#include "FeedDumpMode.h"
#include "foundation/Build.h"
#include "foundation/CommandLine.h"
#include "foundation/MetaTypes.h"
#include "foundation/OurCrashHandler.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication::setOrganizationName(QStringLiteral("Halvorn"));
    QCoreApplication::setApplicationName(Build::ApplicationName);
    QCoreApplication::setApplicationVersion(Build::Version);
    QCoreApplication app(argc, argv);

    // Ends the process itself for --version and --help.
    CommandLine* commandLine = new CommandLine(QCoreApplication::arguments());
    OurCrashHandler::installHandler(argv[0]);
    qRegisterMetaTypes();
    if (commandLine->isInternalDumpFeed())
        return runFeedDumpMode(app);
    return 0;
}
