#include "desktop/SettingsSeams.h"

#include "account/KeychainAccess.h"
#include "desktop/OSShellLaunchersPathResolver.h"
#include "foundation/SettingsManager.h"

#include <memory>

void installSettingsSeams()
{
    SettingsManager::Seams seams;
    seams.makeKeychain = [](QObject* parent, SecretStore* store) -> SettingsKeychain* {
        return store ? new KeychainAccess(parent, store) : new KeychainAccess(parent);
    };
    seams.makeShellScriptsFolder = []() -> std::function<std::optional<QString>()> {
        // The resolver chooses its folder when made, so each manager keeps the choice of its own start.
        const auto resolver = std::make_shared<const OSShellLaunchersPathResolver>();
        return [resolver]() { return resolver->resolveShellLinksTargetFolder(); };
    };
    SettingsManager::installSeams(std::move(seams));
}
