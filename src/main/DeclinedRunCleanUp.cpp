/*
 * Remembers which of the given paths are missing at construction, and on request removes those
 * that have appeared since. The object must therefore be built before the program writes its first
 * file, or that file counts as older and stays. Removal follows the order of the list.
 */
#include "DeclinedRunCleanUp.h"

#include "foundation/FileUtils.h"
#include "foundation/JavaPreferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// exists() follows links and is false for a dangling one, so the link itself is tested too.
bool present(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

} // namespace

DeclinedRunCleanUp::DeclinedRunCleanUp(const QList<Trace>& traces)
{
    for (const Trace& trace : traces)
        if (!present(trace.path))
            m_new.append(trace);
}

// Children must come first because a shared folder can only be removed once empty. The closing
// loop climbs from the preferences file: one in .java/a/b adds b, a and .java, then stops at HOME,
// which no longer matches the prefix.
QList<DeclinedRunCleanUp::Trace> DeclinedRunCleanUp::programTraces()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    const QString preferences = QDir::cleanPath(JavaPreferences::storagePath(QString()));
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QList<Trace> traces {
        { QDir(data).filePath(QStringLiteral(".settings.json")), Kind::File },
        { QDir(data).filePath(QStringLiteral("statistics")), Kind::OwnFolder },
        { QDir(data).filePath(QStringLiteral("cef-data")), Kind::OwnFolder },
        { QDir(data).filePath(QStringLiteral("cef-cache")), Kind::OwnFolder },
        { data, Kind::SharedFolder },
        { QFileInfo(data).absolutePath(), Kind::SharedFolder },
        { QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation), Kind::SharedFolder },
        // The rescan's kept walks of the desktop entries.
        { cache, Kind::OwnFolder },
        { QFileInfo(cache).absolutePath(), Kind::SharedFolder },
        { QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation), Kind::SharedFolder },
        // The machine ids live in the Java preferences, which the IDEs share.
        { preferences, Kind::File },
    };
    // The preferences' folders up to HOME's own ".java".
    for (QDir folder = QFileInfo(preferences).absoluteDir(); folder.path().startsWith(QDir::homePath() + QStringLiteral("/.java"));
         folder.setPath(QFileInfo(folder.path()).absolutePath()))
        traces.append({ folder.path(), Kind::SharedFolder });
    return traces;
}

QStringList DeclinedRunCleanUp::removeWhatThisRunMade() const
{
    QStringList removed;
    for (const Trace& trace : m_new) {
        // A path that was never made, or has gone since, is skipped and not reported.
        if (!present(trace.path))
            continue;
        bool gone = false;
        switch (trace.kind) {
        case Kind::File:
            gone = QFile::remove(trace.path);
            break;
        case Kind::OwnFolder:
            gone = removeDirectoryRecursive(trace.path).ok;
            break;
        case Kind::SharedFolder:
            gone = QDir().rmdir(trace.path);
            break;
        }
        // A failed removal, such as a shared folder still in use, is left out of the result and
        // does not stop the loop.
        if (gone)
            removed.append(trace.path);
    }
    return removed;
}
