#pragma once

#include <QString>

// Who may open the engine's developer port. Only a snapshot build does, only
// when AMBREL_REMOTE_DEBUGGING asks for it, and only on 127.0.0.1; the
// engine's own variable and switches never open one.
namespace RemoteDebugging {
constexpr const char* REQUEST_VARIABLE = "AMBREL_REMOTE_DEBUGGING";
constexpr int PORT = 9996;

// Removes the engine's own ways of opening the port from this process's
// environment. Called before the engine exists.
void closeEngineOwnPorts();

// The engine's flag text without the switches that open or place the port.
QString withoutDebuggingSwitches(const QString& flags);

bool isRequested(bool snapshotBuild);
} // namespace RemoteDebugging
