/*
 * Compares two settings snapshots and names the strongest consequence: Refresh is tested before
 * Rebuild, so a change of both ordering and shell links yields Refresh.
 */
#include "ModelRefreshOnSettings.h"

#include "foundation/SelfSettings.h"

ModelRefreshOnSettings::Kind ModelRefreshOnSettings::kindFor(const SelfSettings& oldSettings, const SelfSettings& newSettings)
{
    if (oldSettings.getApplicationInstallDirectory() != newSettings.getApplicationInstallDirectory()
        || oldSettings.getShellLinksEnabled() != newSettings.getShellLinksEnabled())
        return Kind::Refresh;
    if (oldSettings.getOrdering() != newSettings.getOrdering())
        return Kind::Rebuild;
    return Kind::None;
}
