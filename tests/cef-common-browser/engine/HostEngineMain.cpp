// Test entry of the browser host against the real engine, one engine for all
// tests, with the page the host opens.
#include "EngineTestMain.h"
#include "HostEngine.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    EngineTestSteps steps;
    steps.beforeApplication = [](int& count, char** arguments) {
        HostEngine::registerRenderer(count, arguments);
        QCoreApplication::setOrganizationName(QStringLiteral("Halvorn"));
        QCoreApplication::setApplicationName(QStringLiteral("Ambrel"));
    };
    steps.start = [](const QString& home) { return HostEngine::start(home); };
    steps.stop = [] { HostEngine::stop(); };
    steps.startFailure = "The browser engine or the page did not start";
    return runEngineTests(argc, argv, steps);
}
