#pragma once

#include <QByteArray>
#include <QString>

// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString& path);
// The file's text read as UTF-8; empty when it cannot be read.
QString readTextFile(const QString& path);
// Writes the file, creating the folders above it; executable adds the owner's
// execute bit. A failure is recorded on the running test and returned as false.
bool writeFile(const QString& path, const QByteArray& bytes, bool executable = false);
