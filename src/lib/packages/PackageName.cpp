/*
 * Builds the phrase that names a package in messages, from the tool's trimmed name and the
 * download URL's file name; an empty part is left out.
 */
#include "packages/PackageName.h"

#include "feeds/RemoteFeedItem.h"

#include <QUrl>

QString PackageName::of(const RemoteFeedItem& item)
{
    const QString tool = item.getPresentableFullNameAndVersion().trimmed();
    const QString file = QUrl(item.getDownloadUrl()).fileName();
    QString name = tool.isEmpty() ? QStringLiteral("the package") : QStringLiteral("the package of ") + tool;
    if (!file.isEmpty())
        name += QStringLiteral(" (") + file + QLatin1Char(')');
    return name;
}
