#pragma once

#include "foundation/DesktopUtils.h"
#include "foundation/Result.h"
#include "inventory/FileIdentity.h"
#include "inventory/FileReadCache.h"

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Parsed desktop entry files, kept while a file stays the same: a rescan
// then reads again only the files that changed. A cache made for some keys
// keeps only those (see DesktopKeys): the detection reads three keys of the
// few entries of the maker's window class among thousands. A file counts as
// unchanged while its device, inode, size and change and modification times
// (in nanoseconds) are the same. A file whose times are not yet older than a
// margin before the moment of reading is parsed but not kept, since a rewrite
// within the same tick of the file system's clock could leave every one of
// those figures as it was. A whole folder's walk is kept the same way: while
// its listing names the same files with the same identities, every one of
// them kept, the walk is the one before, without a name decoded, a path
// built or a list sorted again.
class DesktopEntryCache {
public:
    // The current time, in nanoseconds since the epoch.
    using Clock = std::function<qint64()>;

    static constexpr qint64 SETTLED_AFTER_NS = FileIdentity::SETTLED_AFTER_NS;
    // Beyond this many files the cache starts afresh, so that files removed
    // long ago do not pile up.
    static constexpr int MAX_FILES = FileReadCache<Result<QMap<QString, QString>>>::MAX_FILES;

    // Every key of an entry, or only those `keys` selects.
    explicit DesktopEntryCache(Clock clock = Clock(), DesktopKeys keys = DesktopKeys());

    // What tells one state of a file from another.
    using Identity = FileIdentity;

    // One desktop entry of a folder: its path and what parsing it gave.
    struct FolderEntry {
        QString path;
        Result<QMap<QString, QString>> entry;
    };
    using FolderEntries = std::shared_ptr<const std::vector<FolderEntry>>;

    // The process-wide cache of the detection's walk, with the keys the
    // detection reads ("StartupWMClass", "Exec" and "Icon") of the entries
    // whose window class starts with the maker's prefix; other entries are empty.
    static DesktopEntryCache& detection();
    // The process-wide cache of whole entries, for walks that hand out every key.
    static DesktopEntryCache& wholeEntries();

    // The file's main group as parseDesktopFile gives it (the cache's keys),
    // from the cache when the file has not changed since it was kept.
    Result<QMap<QString, QString>> parse(const QString& path);
    // The same for a file whose identity the caller has just read, as a
    // directory walk does: one status read per file instead of two.
    Result<QMap<QString, QString>> parse(const QString& path, const Identity& current);
    // The desktop entries of one folder: files and links to files (broken
    // links and hidden files drop out) named "*.desktop", case ignored,
    // sorted by name with case ignored, each parsed as parse() does. Never
    // null; empty when the folder cannot be read.
    FolderEntries folder(const QString& location);
    // Forgets every kept file and folder: the next parse of each reads it again.
    void clear();

private:
    // A folder's accepted files in the order its listing gave them, and
    // what the walk made of them.
    struct KeptFolder {
        std::vector<QByteArray> names;
        std::vector<Identity> identities;
        FolderEntries entries;
    };

    // Read is what parses the file when it is not kept.
    template <typename Read> Result<QMap<QString, QString>> parse(const QString& path, const Identity& current, bool* kept, Read&& read)
    {
        return m_files.value(path, current, std::forward<Read>(read), kept);
    }

    // A file that cannot be parsed is kept too, so that a folder holding one
    // is still walked from the cache.
    FileReadCache<Result<QMap<QString, QString>>> m_files;
    const DesktopKeys m_keys;
    QMutex m_mutex;
    QHash<QString, std::shared_ptr<const KeptFolder>> m_folders;
};
