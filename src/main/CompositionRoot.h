#pragma once

#include <QString>

class Capabilities;
class ChannelSettingsManager;
class CommandLine;
class HVAccount;
class OSIntegrationManager;
class ProgressManager;
class QApplication;
class SettingsManager;
class SingleApplicationInstanceController;

// Lets the core's critical messages show as message boxes; called as soon as
// the application object exists.
void presentCriticalMessages();

// Builds the running program's object graph once, as the first event of the
// event loop: every long-lived component in a fixed order, their lists, the
// notification host, the connections between them and the start-up jobs.
// Everything it creates is owned by the application object (objects that
// are no QObjects through an ApplicationOwned holder), which is never
// deleted: they all live as long as the process.
void setupUIApplication(QApplication* app, Capabilities* capabilities, SingleApplicationInstanceController* instanceController,
    SettingsManager* settings, ProgressManager* progress, HVAccount* account, ChannelSettingsManager* channelSettings,
    OSIntegrationManager* osIntegration, CommandLine* commandLine, const QString& logFilePath);
