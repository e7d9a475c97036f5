#pragma once

#include <QObject>

class ApplicationManagerModelHolder;
class ChannelSettingsManager;
class OSShellLaunchers;
class SettingsManager;

// Keeps the launch scripts in step with the settings: any change of the
// program's settings or of a channel's settings rewrites the scripts of every
// installed tool on a worker thread, which also removes them when scripts
// were switched off and moves them when the folder changed.
class OSShellLaunchersEvents : public QObject {
    Q_OBJECT
public:
    OSShellLaunchersEvents(ApplicationManagerModelHolder* holder, OSShellLaunchers* launchers,
        ChannelSettingsManager* channelSettingsManager, SettingsManager* settingsManager, QObject* parent);

    // Starts a full pass on a worker thread and returns at once.
    void fullUpdateLinks();

private:
    ApplicationManagerModelHolder* const m_holder;
    OSShellLaunchers* const m_launchers;
    SettingsManager* const m_settingsManager;
};
