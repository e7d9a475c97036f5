/*
 * Answers each hook with a default-constructed Result<void>, its success value, without reading
 * the items passed in or keeping any state.
 */
#include "packages/PassiveApplicationHandler.h"

Result<void> PassiveApplicationHandler::onApplicationInstalled(const LocalFeedItem&) { return {}; }

Result<void> PassiveApplicationHandler::onApplicationChanged(const LocalFeedItem&, const LocalFeedItem&) { return {}; }

Result<void> PassiveApplicationHandler::onApplicationRemoved(const LocalFeedItem&) { return {}; }

Result<void> PassiveApplicationHandler::onApplicationUninstalled(const LocalFeedItem&) { return {}; }

Result<void> PassiveApplicationHandler::onApplicationRefresh(const LocalFeedItem&) { return {}; }
