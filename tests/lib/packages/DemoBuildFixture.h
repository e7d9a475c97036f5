#pragma once

#include "foundation/Result.h"
#include "inventory/LocalFeedItem.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Builds of a demo tool made by the local publisher, unpacked the way the
// installer leaves them: <root>/apps/<tool>/<channel id>/<build> with the
// package's files (bin/<tool>.sh, build.txt, ...) and a ".feed" marker holding
// the feed entry after editEntry changed it.
Result<QList<LocalFeedItem>> installDemoBuilds(const QString& root, const QString& tool, const QStringList& builds,
    const QString& channelId = QStringLiteral("ch-0"), const std::function<void(QJsonObject&)>& editEntry = {});
