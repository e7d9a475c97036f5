#pragma once

#include "account/Whitelist.h"

#include <QMap>
#include <QString>
#include <QVariantList>

// Reads the statistics event log and keeps the records that the whitelist
// allows, in file order.
class EventLogFilter {
public:
    EventLogFilter() = delete;

    // The allowed records of the log at `path`; `readBytes` is how much of the
    // file was read (whole lines only, so a record being appended right now
    // is left for the next reader).
    static QVariantList allowedRecords(const QString& path, const QMap<QString, Whitelist>& whitelists, qint64* readBytes);
};
