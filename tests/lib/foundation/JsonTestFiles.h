#pragma once

#include "foundation/SelfSettings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

// Small helpers of the JSON and settings tests.
namespace jsontest {

inline QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

inline SelfSettings settings(const char* json) { return SelfSettings(object(json)); }

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Creates missing folders on the way.
inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace jsontest
