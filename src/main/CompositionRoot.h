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

// Builds the running program's object graph once, as the first event of the
// event loop: every long-lived component in a fixed order, their lists, the
// notification host, the connections between them and the start-up jobs.
// Nothing it creates is ever deleted.
void setupUIApplication(QApplication* app, Capabilities* capabilities, SingleApplicationInstanceController* instanceController,
    SettingsManager* settings, ProgressManager* progress, HVAccount* account, ChannelSettingsManager* channelSettings,
    OSIntegrationManager* osIntegration, CommandLine* commandLine, QString logFilePath);
