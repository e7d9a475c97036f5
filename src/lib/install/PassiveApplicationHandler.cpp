/*
 * Answers each hook with a default-constructed result and ignores the items passed in. It keeps no
 * state, so the hooks may be called in any order and any number of times.
 */
#include "install/PassiveApplicationHandler.h"

Result<void, QString> PassiveApplicationHandler::onApplicationInstalled(const LocalFeedItem&) { return {}; }

Result<void, QString> PassiveApplicationHandler::onApplicationChanged(const LocalFeedItem&, const LocalFeedItem&) { return {}; }

Result<void, QString> PassiveApplicationHandler::onApplicationRemoved(const LocalFeedItem&) { return {}; }

Result<void, QString> PassiveApplicationHandler::onApplicationUninstalled(const LocalFeedItem&) { return {}; }

Result<void, QString> PassiveApplicationHandler::onApplicationRefresh(const LocalFeedItem&) { return {}; }
