/*
 * Reads and writes whole files for tests; a failed write is reported to GoogleTest here, so
 * callers need no message of their own.
 */
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString readTextFile(const QString& path) { return QString::fromUtf8(readFile(path)); }

bool writeFile(const QString& path, const QByteArray& bytes, bool executable)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Comparing the count also catches a short write, and the -1 of a failed one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        ADD_FAILURE() << "Cannot write " << path.toStdString() << ": " << file.errorString().toStdString();
        return false;
    }
    // Flushes the bytes and drops the write handle; Linux refuses to execute a file that is still
    // open for writing.
    file.close();
    if (executable && !file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser)) {
        ADD_FAILURE() << "Cannot make " << path.toStdString() << " executable";
        return false;
    }
    return true;
}
