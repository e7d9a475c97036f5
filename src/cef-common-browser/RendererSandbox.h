#pragma once

#include <QString>

// Whether the engine's renderer sandbox can run here, and why not. The sandbox
// stays on wherever the engine can run it; it needs unprivileged user, process
// and network namespaces and is refused to root.
class RendererSandbox {
public:
    bool enabled = true;
    QString reason; // why it is off; empty when on

    static RendererSandbox decide();
    // Says whether the sandbox is on, or why it is off.
    void log() const;
};
