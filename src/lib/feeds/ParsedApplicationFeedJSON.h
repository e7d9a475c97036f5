#pragma once

#include "feeds/RemoteFeedItem.h"
#include "feeds/RemotePatchItem.h"

#include <QList>
#include <QString>
#include <QStringList>

// The content of one feed document: what it includes and the entries and
// patches of the platform the program runs on.
struct ParsedApplicationFeedJSON {
    QString generationTime;
    QStringList includes;
    QList<RemoteFeedItem> items;
    QList<RemotePatchItem> patches;
};
