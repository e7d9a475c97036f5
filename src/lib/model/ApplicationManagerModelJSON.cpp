/*
 * Converts feed entries, running actions and install items to the JSON the page receives, and
 * reads a feed entry back from it. The object builders start from the same "feed_item" wrapper and
 * add their own members beside it.
 */
#include "model/ApplicationManagerModelJSON.h"

#include "inventory/LocalFeedItem.h"
#include "packages/InstallItem.h"

namespace {

const QString FEED_ITEM_KEY = QStringLiteral("feed_item");

} // namespace

std::optional<RemoteFeedItem> ApplicationManagerModelJSON::readRemoteFeedItemJSON(const QJsonObject& pageObject)
{
    // A missing or non-object "feed_item" becomes an empty object here, so the validity check
    // below also covers that case.
    const RemoteFeedItem item(pageObject.value(FEED_ITEM_KEY).toObject());
    if (!item.isValid())
        return std::nullopt;
    return item;
}

QJsonObject ApplicationManagerModelJSON::generateFeedItem(const RemoteFeedItem& item) { return item.pageItemJson(); }

void ApplicationManagerModelJSON::appendFeedItemText(const RemoteFeedItem& item, JsonTextPieces* text)
{
    // The key is spelled out in this text, so a change of FEED_ITEM_KEY must be made here too, or
    // the text and the object form differ.
    static const QByteArray start = QByteArrayLiteral("{\"feed_item\":");
    static const QByteArray end = QByteArrayLiteral("}");
    text->append(start);
    text->append(item.pageJsonText());
    text->append(end);
}

QJsonObject ApplicationManagerModelJSON::generateLocalItem(const LocalFeedItem& item) { return generateFeedItem(item.getFeedItem()); }

void ApplicationManagerModelJSON::generateProgressInfo(const std::optional<PendingActionState>& state, QJsonObject* object)
{
    if (!state.has_value() || object == nullptr)
        return;
    object->insert(QStringLiteral("progress"),
        QJsonObject {
            { QStringLiteral("working"), true },
            { QStringLiteral("progress_id"), state->getProgressId() },
            { QStringLiteral("workitem"), state->getTaskName() },
            { QStringLiteral("cancelable"), state->isCancelable() },
        });
}

QJsonObject ApplicationManagerModelJSON::generateInstallItem(const InstallItem& item)
{
    QJsonObject object = generateFeedItem(item.getRemoteItem());
    const std::optional<InstallPatchSequence> patches = item.getPatches();
    if (patches.has_value()) {
        // JSON numbers are doubles, which hold whole numbers exactly up to 2^53. A size of 3 GiB,
        // 3221225472 bytes, would not fit a 32-bit int. With patches the size is that of the
        // chain, not of the full package.
        object.insert(QStringLiteral("size"), static_cast<double>(patches->getDownloadSize()));
        object.insert(QStringLiteral("use_patch"), true);
        object.insert(QStringLiteral("patches_count"), patches->getPatches().size());
    } else {
        object.insert(QStringLiteral("size"), static_cast<double>(item.getRemoteItem().getDownloadSize()));
        object.insert(QStringLiteral("use_patch"), false);
    }
    return object;
}
