#pragma once

// Design note. Saves: the first rescan after a start reads each unchanged
// desktop entry's status instead of the entry; bench/local_rescan shows it in
// its first rescans "with kept walks" against "without" (each in a process of
// its own, with processor time and peak memory). Must stay true when changing
// it: the file is a cache only, never a source of truth (every entry whose
// identity differs is read again); a file of another FORMAT or choice of
// keys, malformed, too large, not the user's own and closed to others, or in
// a folder others can change is ignored whole; the file is written
// atomically, and only once the user has agreed to the program's terms.

#include "foundation/Result.h"
#include "inventory/FileIdentity.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

// The desktop entry walks of one run kept in a file for the next run, so that
// its first walk of an unchanged folder reads each file's status instead of
// the file. The file is only a cache: every file it names is read again once
// its identity differs, and the whole file is ignored (and later replaced)
// when it is malformed, from another format or another choice of keys, larger
// than a walk can make it, not a regular file of the current user closed to
// others, or in a folder someone else could change.
class StoredDesktopWalks {
public:
    // One folder's walk: the files that may be taken as they were, in
    // listing order, and what parsing them gave.
    struct Walk {
        // Each file's name as the listing gave it, followed by a zero byte.
        QByteArray names;
        std::vector<FileIdentity> identities;
        // Where each file's entry lies in the walk's order, or -1 for a file
        // the walk leaves out (an entry without any of the selected keys).
        std::vector<int> entryIndexes;
        // The parsed entries by that index.
        std::vector<Result<QMap<QString, QString>>> entries;
        // Whether these are all the files the folder's listing gave.
        bool complete = false;
    };
    // By folder.
    using Walks = QHash<QString, Walk>;

    static constexpr quint32 FORMAT = 1;
    // Far above what the files of a whole walk may take.
    static constexpr qint64 MAX_BYTES = 16 << 20;
    static constexpr int MAX_FILES = 20000;

    // The file at `path`, for walks made with the keys that `keysSignature` names.
    StoredDesktopWalks(QString path, QStringList keysSignature);

    // The folder the program keeps such files in.
    static QString defaultFolder();

    // The walks the file holds; empty when it is missing or to be ignored.
    Walks load() const;
    // Replaces the file with these walks, written atomically and readable by
    // the user only.
    Result<void> save(const Walks& walks) const;

    const QString& path() const { return m_path; }

private:
    QByteArray encode(const Walks& walks) const;
    std::optional<Walks> decode(const QByteArray& bytes) const;

    const QString m_path;
    const QStringList m_keysSignature;
};
