/*
 * Parses output line by line; a line that is no JSON object still yields an entry, an empty one.
 */
#include "JsonLines.h"

#include <QJsonDocument>

QList<QJsonObject> jsonLines(const QByteArray& output)
{
    QList<QJsonObject> lines;
    for (const QByteArray& line : output.split('\n')) {
        if (!line.isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    }
    return lines;
}
