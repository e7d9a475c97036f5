#pragma once

#include "foundation/SettingsManager.h"

class SecretStore;

// What the settings (foundation) take from the layers above them: the desktop
// keychain for the proxy password and the default folder for shell launch
// scripts, chosen now. `store`, when not null, replaces the desktop keychain
// and must outlive the settings made with these seams.
SettingsManager::Seams desktopSettingsSeams(SecretStore* store = nullptr);
