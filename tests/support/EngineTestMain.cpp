/*
 * Runs a test program's steps and tests inside a temporary home, which is declared first so that
 * it outlives the application object and whatever the steps started in it.
 */
#include "EngineTestMain.h"

#include "PrivateHome.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

int runEngineTests(int argc, char** argv, const EngineTestSteps& steps)
{
    // The environment is changed before anything else, because Qt and the engine read these
    // folders as they start.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/ambrel-test-home-XXXXXX"));
    usePrivateHome(home.path());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8() + "/.runtime");
    QDir().mkpath(home.path() + QStringLiteral("/.runtime"));
    QFile::setPermissions(home.path() + QStringLiteral("/.runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    ::testing::InitGoogleTest(&argc, argv);
    steps.beforeApplication(argc, argv);
    QApplication app(argc, argv);
    if (!steps.start(home.path())) {
        // A failed start returns without running the tests or stop().
        std::fprintf(stderr, "%s\n", steps.startFailure);
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    steps.stop();
    return result;
}
