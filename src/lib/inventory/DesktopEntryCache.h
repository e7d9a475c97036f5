#pragma once

// Design note. Saves: a rescan reads, decodes and sorts again only the desktop
// entries that changed (the detection walks thousands of entries of which a
// few are tools); bench/local_rescan shows it in its "unchanged rescans"
// pairs (kept against read again, and their ratio). Must stay true when
// changing it: an entry is handed out as kept only while its FileIdentity is
// the one it was read with and it had settled before that read; a folder's
// walk is reused only while the listing names the same files with the same
// identities, every one kept; a cache made for some keys hands out only
// entries read for those keys; the files kept stay bounded (MAX_FILES).
// Its tests: tests/lib/inventory/DesktopEntryCacheTest.cpp.

#include "foundation/DesktopUtils.h"
#include "foundation/Result.h"
#include "inventory/FileIdentity.h"
#include "inventory/FileReadCache.h"
#include "inventory/StoredDesktopWalks.h"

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
// few entries of the maker's window class among thousands, and its folder
// walks leave out the entries that have none of them. A file counts as
// unchanged while its device, inode, size and change and modification times
// (in nanoseconds) are the same. A file whose times are not yet older than a
// margin before the moment of reading is parsed but not kept, since a rewrite
// within the same tick of the file system's clock could leave every one of
// those figures as it was. A whole folder's walk is kept the same way: while
// its listing names the same files with the same identities, every one of
// them kept, the walk is the one before, without a name decoded, a path
// built or a list sorted again. A cache with a stored file keeps its walks
// there for the next run (see StoredDesktopWalks), whose first walk of a
// folder starts from the stored one: its files unchanged since are not read.
class DesktopEntryCache {
public:
    // The current time, in nanoseconds since the epoch.
    using Clock = std::function<qint64()>;

    static constexpr qint64 SETTLED_AFTER_NS = FileIdentity::SETTLED_AFTER_NS;
    // Beyond this many files the cache starts afresh, so that files removed
    // long ago do not pile up.
    static constexpr int MAX_FILES = FileReadCache<Result<QMap<QString, QString>>>::MAX_FILES;

    // Every key of an entry, or only those `keys` selects; walks kept in the
    // file at `storePath` between runs when it is given.
    explicit DesktopEntryCache(Clock clock = Clock(), DesktopKeys keys = DesktopKeys(), const QString& storePath = QString());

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
    // whose window class starts with the maker's prefix; other entries are
    // empty. Its walks are kept in "desktop-entries" in the program's cache folder.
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
    // sorted by name with case ignored, each parsed as parse() does; with a
    // selecting key, those that parse without failing to no key drop out.
    // Never null; empty when the folder cannot be read.
    FolderEntries folder(const QString& location);
    // Writes the kept folder walks to the stored file when they changed
    // since it was read or written (a walk that could not be kept in full is
    // left out); nothing without a stored file, or while storing is held.
    void saveWalks();
    // Holds or allows the writing of stored walks, process-wide (allowed at
    // first). A run holds it until the user accepts the agreement: a run
    // that ends with "Decline and quit" then leaves no file that a scan
    // still running could write after the run took back what it made.
    // Walks that changed meanwhile are written by the next save allowed.
    static void setWalksStored(bool stored);
    // Forgets every kept file and folder, and the stored walks not yet used:
    // the next parse of each reads it again.
    void clear();

private:
    // A folder's walk: its accepted files that may be taken as they were
    // read, in the order its listing gave them, and the walk they made.
    struct KeptFolder {
        // Each name as listed, followed by a zero byte.
        QByteArray names;
        std::vector<Identity> identities;
        // Where each file's entry lies in `entries`; -1 when it was left out.
        std::vector<int> entryIndexes;
        // Whether every accepted file is kept: then, while the listing gives
        // the same, the walk is this one.
        bool complete = false;
        FolderEntries entries;
    };

    // The stored walk of the folder, now kept; none when the stored file has
    // none. The caller holds m_mutex.
    std::shared_ptr<const KeptFolder> restoredWalk(const QString& location);
    // Whether a selecting cache leaves the parsed entry out of walks.
    bool leavesOut(const Result<QMap<QString, QString>>& entry) const;

    // A file that cannot be parsed is kept too. Folder walks keep their
    // files in m_folders, not here.
    FileReadCache<Result<QMap<QString, QString>>> m_files;
    const DesktopKeys m_keys;
    QMutex m_mutex;
    QHash<QString, std::shared_ptr<const KeptFolder>> m_folders;
    // The stored file, read at the first walk; its walks wait in
    // m_storedWalks until their folder is walked.
    std::unique_ptr<StoredDesktopWalks> m_store;
    bool m_storeRead = false;
    StoredDesktopWalks::Walks m_storedWalks;
    // Whether m_folders differs from what the stored file holds.
    bool m_walksChanged = false;
    // Keeps one writer at a time, so that an older state never lands last.
    QMutex m_saveMutex;
};
