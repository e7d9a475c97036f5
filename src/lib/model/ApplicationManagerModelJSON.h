#pragma once

#include "feeds/RemoteFeedItem.h"
#include "model/JsonTextPieces.h"
#include "packages/PendingActionState.h"

#include <QJsonObject>

#include <optional>

class InstallItem;
class LocalFeedItem;

// The small JSON pieces every page object of the model shares: the wrapper
// that carries a feed entry to the page and back, the progress member of an
// entry whose action runs, and the install item that says what an update
// downloads. Keeping them in one place keeps their shapes the same everywhere.
class ApplicationManagerModelJSON {
public:
    ApplicationManagerModelJSON() = delete;

    // The page object's "feed_item" as a feed entry; none unless the entry is
    // valid (an id, a version and a package type).
    static std::optional<RemoteFeedItem> readRemoteFeedItemJSON(const QJsonObject& pageObject);
    // {"feed_item": the entry in page form, icon replaced by its icon id}.
    static QJsonObject generateFeedItem(const RemoteFeedItem& item);
    // Appends generateFeedItem's object as compact JSON text.
    static void appendFeedItemText(const RemoteFeedItem& item, JsonTextPieces* text);
    // The same for an installed build; its "system-" keys stay, so the page's
    // later request finds the build again.
    static QJsonObject generateLocalItem(const LocalFeedItem& item);
    // Inserts "progress" into the object while an action runs; otherwise the
    // object stays exactly as it was.
    static void generateProgressInfo(const std::optional<PendingActionState>& state, QJsonObject* object);
    // The feed item wrapper plus "size", "use_patch" and, with a patch chain,
    // "patches_count". Sizes stay 64-bit: packages of 2 GiB and more exist.
    static QJsonObject generateInstallItem(const InstallItem& item);
};
