#pragma once

#include <QJsonObject>
#include <QString>

// Which platform a feed's entry or patch is for, and whether that is the one
// the program runs on: the feed lists carry only those.
namespace FeedPlatform {

// Whether a feed's "os" value names this platform.
bool isThisPlatform(const QString& os);
// An entry's "package"."os".
QString ofEntry(const QJsonObject& entry);
// A patch's "os".
QString ofPatch(const QJsonObject& patch);

} // namespace FeedPlatform
