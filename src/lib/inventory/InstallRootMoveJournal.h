#pragma once

#include "foundation/Result.h"

#include <QString>

#include <optional>

// The record of a move of the applications tree that has begun and not yet
// ended, kept in a file beside the settings so that a start after a kill
// finds it. The move writes it before it touches anything, marks it once
// the install location names the new root, and deletes it at its end.
class InstallRootMoveJournal {
public:
    struct Entry {
        QString from;
        QString to;
        // The folder at the new root that a copy fills before it is renamed
        // into place; it holds a partial tree while the copy runs.
        QString staging;
        // The settings name the new root: only the old tree's removal is left.
        bool switched = false;
    };

    explicit InstallRootMoveJournal(const QString& file);

    QString file() const { return m_file; }
    std::optional<Entry> read() const;
    Result<void> write(const Entry& entry) const;
    Result<void> remove() const;

private:
    const QString m_file;
};
