// Entry of the desktop tests: a private HOME, a session bus of this process's
// own (so the tests' notification service and watchers meet no one else) and
// a widgets application on the X server of the environment.
#include "PrivateSessionBus.h"
#include "support/PrivateHome.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/ambrel-test-home-XXXXXX"));
    usePrivateHome(home.path());
    // The toolkit of the folder chooser reads its settings schemas from the
    // system's data folder.
    qputenv("XDG_DATA_DIRS", qgetenv("XDG_DATA_DIRS") + ":/usr/local/share:/usr/share");
    // The chooser saves its state through the settings service, which may be
    // one the bus starts with the real HOME: keep that state in memory.
    qputenv("GSETTINGS_BACKEND", "memory");

    // gtest runs this program again for a death test, and that run ends
    // without its destructors: a bus started there would outlive it, holding
    // open the pipe its parent reads to the end. It keeps the parent's bus.
    const bool deathTestRun = std::any_of(
        argv + 1, argv + argc, [](const char* argument) { return QByteArray(argument).startsWith("--gtest_internal_run_death_test"); });
    PrivateSessionBus bus;
    if (!deathTestRun && !bus.start()) {
        fprintf(stderr, "Cannot start a private session bus\n");
        return 1;
    }
    QCoreApplication::setOrganizationName(QStringLiteral("Halvorn"));
    QCoreApplication::setApplicationName(QStringLiteral("Ambrel"));
    QApplication app(argc, argv);
    qRegisterMetaType<size_t>("size_t");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
