/*
 * Builds the JSON entries and the on-disk layout that patch tests start from. The object from
 * buildEntry is meant to be handed to installBuild, which takes the folder names from it, writes
 * it out as the marker and reads the runtime's place back from it, so the disk and the returned
 * item describe the same build.
 */
#include "PatchFixtures.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

QJsonObject buildEntry(const QString& type, const QString& build, const QString& javaPath, qint64 packageSize)
{
    QJsonObject entry {
        { "id", type },
        { "version", build },
        { "build", build },
        { "name", type + QStringLiteral(" tool") },
        { "package", QJsonObject { { "type", "tar.gz" }, { "os", "linux" }, { "size", packageSize }, { "url", "" } } },
    };
    if (!javaPath.isEmpty())
        entry.insert("ostrand_platform", QJsonObject { { "java_path", javaPath } });
    return entry;
}

LocalFeedItem installBuild(const QString& root, const QJsonObject& entry, const QByteArray& runtime)
{
    const RemoteFeedItem item(entry);
    const QString directory = QDir(root).filePath(QStringLiteral("apps/%1/ch-0/%2").arg(item.getApplicationType(), item.getBuild()));
    QDir().mkpath(directory);
    writeFile(directory + "/.feed", QJsonDocument(entry).toJson());
    writeFile(directory + "/build.txt", item.getBuild().toUtf8() + "\n");
    const QString javaPath = entry.value("ostrand_platform").toObject().value("java_path").toString();
    // An entry without a "java_path", or an empty runtime, gives a build with no runtime file.
    if (!javaPath.isEmpty() && !runtime.isEmpty())
        writeFile(QDir(directory).filePath(javaPath), runtime, true);
    return LocalFeedItem::localApplication(entry, directory, directory, QStringLiteral("ch-0"));
}

// The exec replaces the script's shell, so the caller sees the exit status of the command itself,
// and the quoted "$@" keeps arguments with spaces whole.
QByteArray shellRuntime() { return QByteArray("#!/bin/sh\nexec /bin/sh \"$@\"\n"); }

QJsonObject patchEntry(const QString& type, const QString& from, const QString& to, qint64 size, const QString& kind)
{
    return QJsonObject {
        { "application_id", type },
        { "from_build", from },
        { "to_build", to },
        { "size", size },
        { "type", kind },
        { "os", "linux" },
        { "url", "" },
    };
}
