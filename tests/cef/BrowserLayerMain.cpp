// Test entry of the browser layer: private HOME and XDG folders, the layer's
// process entry before the application object, one engine for all tests.
#include "PrivateHome.h"
#include "TestBrowser.h"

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
    TestPage::registerRenderer(argc, argv);
    QApplication app(argc, argv);
    if (!TestPage::startEngine(home.path() + QStringLiteral("/engine"))) {
        fprintf(stderr, "The browser engine did not start\n");
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    CefShutdown();
    return result;
}
