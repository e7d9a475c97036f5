#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>

// The objects a helper program printed, one JSON object a line; empty lines
// are skipped.
QList<QJsonObject> jsonLines(const QByteArray& output);
