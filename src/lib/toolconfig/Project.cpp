#include "toolconfig/Project.h"

Project::Project(
    const QString& name, const QString& fullPath, const QString& displayPath, const QString& iconUrl, const QDateTime& lastModified)
    : name(name)
    , fullPath(fullPath)
    , displayPath(displayPath)
    , iconUrl(iconUrl)
    , lastModified(lastModified)
{
}
