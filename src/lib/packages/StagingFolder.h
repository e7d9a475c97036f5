#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QVector>

// A private folder inside a build directory that a package is unpacked into
// before its entries are moved into place: ".unpacking-XXXXXX", holding the
// tree in "tree". It goes with everything left in it when the extraction
// ends, whatever modes the package gave the folders below.
class StagingFolder {
public:
    explicit StagingFolder(const QString& targetPath);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // The start of every staging folder's name.
    static QString namePrefix() { return QStringLiteral(".unpacking-"); }

    bool isValid() const { return m_valid; }
    QString path() const { return m_folder.path(); }
    QString tree() const { return m_folder.path() + QStringLiteral("/tree"); }

    // Moves the named entries at the top of the tree into `targetPath`, never
    // replacing anything there. Renaming a folder into another one changes
    // its own "..", which takes its owner's write permission: a read-only
    // folder gets it for the move, and its own mode and times are set again
    // once it is in place. Every name must move; when one does not, those
    // already moved go back, and the target is left as it was.
    Result<void> moveInto(const QString& targetPath, const QVector<QByteArray>& names) const;

private:
    QTemporaryDir m_folder;
    bool m_valid = false;
};
