#pragma once

#include <QDateTime>
#include <QDomDocument>
#include <QHash>
#include <QString>

#include <optional>

// The open times a recent-projects file records, by raw project path, read
// in one walk of the file rather than one per project: the "entry" elements
// under the map of the first "additionalInfo" option, the first entry of
// each key, its first "projectOpenTimestamp" that is a number.
class RecentProjectOpenTimes {
public:
    explicit RecentProjectOpenTimes(const QDomDocument& document);

    std::optional<QDateTime> openTime(const QString& rawPath) const;

private:
    // Present keys whose entry has no usable time map to no value.
    QHash<QString, std::optional<QDateTime>> m_times;
};
