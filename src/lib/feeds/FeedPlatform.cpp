/*
 * Finds the platform name in an entry's nested package object or at the top of a patch, and
 * compares it with the running system.
 */
#include "feeds/FeedPlatform.h"

#include "feeds/FeedJson.h"
#include "foundation/OS.h"

namespace FeedPlatform {

// The comparison is exact, so "Linux" does not match "linux", and a missing name, read as empty,
// matches none of the three systems.
bool isThisPlatform(const QString& os)
{
    if (OS::isWindows && os != QLatin1String("windows"))
        return false;
    if (OS::isLinux && os != QLatin1String("linux"))
        return false;
    if (OS::isMac)
        return os == QLatin1String("mac");
    return true;
}

QString ofEntry(const QJsonObject& entry)
{
    return FeedJson::readString(FeedJson::readObject(entry, QStringLiteral("package")), QStringLiteral("os"));
}

QString ofPatch(const QJsonObject& patch) { return FeedJson::readString(patch, QStringLiteral("os")); }

} // namespace FeedPlatform
