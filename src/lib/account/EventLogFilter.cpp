/*
 * Walks the log line by line, parses each complete line as a JSON object and keeps those whose
 * group has a whitelist that admits the event id. Lines it rejects still count in readBytes, so a
 * caller that moves on by that amount does not meet them again.
 */
#include "account/EventLogFilter.h"

#include "account/HalvornAnalytics.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

QVariantList EventLogFilter::allowedRecords(const QString& path, const QMap<QString, Whitelist>& whitelists, qint64* readBytes)
{
    QVariantList events;
    *readBytes = 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical() << "Failed to open event-log file";
        return events;
    }
    while (true) {
        const QByteArray line = file.readLine();
        // A last line without its newline ends the loop before it is counted: after a 40-byte line
        // and 10 bytes of an unfinished one, readBytes is 40. A blank line still has its newline,
        // so it is counted and passed over.
        if (line.isEmpty() || !line.endsWith('\n'))
            break;
        *readBytes += line.size();
        const QByteArray text = line.trimmed();
        if (text.isEmpty())
            continue;
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        if (!document.isObject()) {
            qDebug() << "Invalid event log entry encoutered:" << text << error.errorString();
            continue;
        }
        const QJsonObject record = document.object();
        const QString groupId = record.value(QStringLiteral("group")).toObject().value(QStringLiteral("id")).toString();
        const auto whitelist = whitelists.constFind(groupId);
        if (whitelist == whitelists.constEnd()) {
            qDebug() << "Skipping statistics event from group" << groupId << "because it is not allowed";
            continue;
        }
        const QString eventId = record.value(QStringLiteral("event")).toObject().value(QStringLiteral("id")).toString();
        if (!HalvornAnalytics::isEventIdAllowed(whitelist.value(), eventId)) {
            qDebug() << "Skipping statistics event from group" << groupId << "id" << eventId << "because id is not allowed";
            continue;
        }
        events.append(record.toVariantMap());
    }
    return events;
}
