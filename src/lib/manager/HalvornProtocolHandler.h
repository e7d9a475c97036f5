#pragma once

#include <QString>

class ApplicationManager;
class DriftelManager;
class HVAccount;
class Notifications;
class SettingsManager;

// Routes a URL of the program's own scheme, which reaches the program only
// from a second start, to the component it is for.
class HalvornProtocolHandler {
public:
    HalvornProtocolHandler(const ApplicationManager* applicationManager, const DriftelManager* driftelManager,
        SettingsManager* settingsManager, HVAccount* account, Notifications* notifications);

    void handle(const QString& url);

private:
    void setInternalMode(bool enabled, const QString& message);

    const ApplicationManager* m_applicationManager;
    const DriftelManager* m_driftelManager;
    SettingsManager* m_settingsManager;
    HVAccount* m_account;
    Notifications* m_notifications;
};
