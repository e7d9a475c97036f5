// Test entry of the browser layer: private HOME and XDG folders, the layer's
// process entry before the application object, one engine for all tests.
#include "TestBrowser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/ambrel-test-home-XXXXXX"));
    const QByteArray root = home.path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/.config");
    qputenv("XDG_DATA_HOME", root + "/.local/share");
    qputenv("XDG_CACHE_HOME", root + "/.cache");
    qputenv("XDG_RUNTIME_DIR", root + "/.runtime");
    QDir().mkpath(home.path() + QStringLiteral("/.runtime"));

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
