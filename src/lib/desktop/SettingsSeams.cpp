#include "desktop/SettingsSeams.h"

#include "account/KeychainAccess.h"
#include "desktop/OSShellLaunchersPathResolver.h"

#include <memory>

SettingsManager::Seams desktopSettingsSeams(SecretStore* store)
{
    SettingsManager::Seams seams;
    seams.makeKeychain
        = [store](QObject* parent) -> SettingsKeychain* { return store ? new KeychainAccess(parent, store) : new KeychainAccess(parent); };
    // The resolver chooses its folder when made, so each manager keeps the choice of its own start.
    const auto resolver = std::make_shared<const OSShellLaunchersPathResolver>();
    seams.shellScriptsFolder = [resolver]() { return resolver->resolveShellLinksTargetFolder(); };
    return seams;
}
