#pragma once

#include <QString>
#include <QTemporaryDir>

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

private:
    QTemporaryDir m_folder;
    bool m_valid = false;
};
