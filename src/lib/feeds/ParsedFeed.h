#pragma once

#include "feeds/RemoteFeedItem.h"
#include "feeds/RemotePatchItem.h"

#include <QList>
#include <QString>
#include <QStringList>

// The content of one feed URL as the feed downloader keeps it between
// refreshes: the parsed document plus the "Last-Modified" value of the reply
// that delivered it, which the next refresh sends back as "If-Modified-Since".
struct ParsedFeed {
    QString url;
    // As received, never parsed as a date; empty only for non-http URLs.
    QString lastModified;
    QString generationTime;
    QStringList includes;
    QList<RemoteFeedItem> items;
    QList<RemotePatchItem> patches;
};
