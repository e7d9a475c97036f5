// Test entry of the browser host against the real engine: private HOME and
// XDG folders, the renderer application before the application object, one
// engine for all tests.
#include "HostEngine.h"
#include "PrivateHome.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/ambrel-test-home-XXXXXX"));
    usePrivateHome(home.path());
    // The engine wants a runtime folder of the user's own.
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8() + "/.runtime");
    QDir().mkpath(home.path() + QStringLiteral("/.runtime"));
    QFile::setPermissions(home.path() + QStringLiteral("/.runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    ::testing::InitGoogleTest(&argc, argv);
    HostEngine::registerRenderer(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Halvorn"));
    QCoreApplication::setApplicationName(QStringLiteral("Ambrel"));
    QApplication app(argc, argv);
    if (!HostEngine::start(home.path())) {
        fprintf(stderr, "The browser engine or the page did not start\n");
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    HostEngine::stop();
    return result;
}
