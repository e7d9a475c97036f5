// Test entry of the browser layer, one engine for all tests.
#include "EngineTestMain.h"
#include "TestBrowser.h"

int main(int argc, char** argv)
{
    EngineTestSteps steps;
    steps.beforeApplication = [](int& count, char** arguments) { TestPage::registerRenderer(count, arguments); };
    steps.start = [](const QString& home) { return TestPage::startEngine(home + QStringLiteral("/engine")); };
    steps.stop = [] { CefShutdown(); };
    return runEngineTests(argc, argv, steps);
}
