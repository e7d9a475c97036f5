#pragma once

#include "manager/UpdateManager.h"

#include <QJsonObject>

// The program's own update manager where a test follows tools alone: there
// is never a newer build and no run starts. It tells the program's own type
// from the tools' as the real one does.
class IdleUpdateManager : public UpdateManager {
public:
    IdleUpdateManager()
        : UpdateManager(nullptr)
    {
    }

    QJsonObject getStatus() override
    {
        return { { QStringLiteral("updateAvailable"), false }, { QStringLiteral("updateRunning"), false } };
    }
    bool hasUpdate() override { return false; }
    void update(bool silent) override { (void)silent; }
};
