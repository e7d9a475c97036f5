#pragma once

// Installs what the settings (foundation) take from the layers above them:
// the desktop keychain for the proxy password and the default folder for
// shell launch scripts. Every program calls it once at start-up, before the
// first SettingsManager.
void installSettingsSeams();
