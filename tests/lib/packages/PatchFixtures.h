#pragma once

#include "feeds/RemoteFeedItem.h"
#include "feeds/RemotePatchItem.h"
#include "inventory/LocalFeedItem.h"
#include "support/TestFiles.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Installed builds and patch entries on disk for the patch tests.

// A feed entry of one build; "java_path" is left out when empty.
QJsonObject buildEntry(
    const QString& type, const QString& build, const QString& javaPath = QStringLiteral("runtime/bin/java"), qint64 packageSize = 1000);

// Lays out <root>/apps/<type>/ch-0/<build> with a ".feed" marker, a
// "build.txt" and, when runtime is not empty, the runtime file at the entry's
// "java_path" (made executable), and returns the installed item.
LocalFeedItem installBuild(const QString& root, const QJsonObject& entry, const QByteArray& runtime = QByteArray("#!/bin/sh\n"));

// A runtime that runs its arguments as a shell command line: `java -c "..."`.
QByteArray shellRuntime();

QJsonObject patchEntry(
    const QString& type, const QString& from, const QString& to, qint64 size, const QString& kind = QStringLiteral("ostrand_patch"));
