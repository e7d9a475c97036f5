#pragma once

#include "install/PackageMember.h"

#include <QList>
#include <QStringList>

// Splits the members of a large zip into folders that several unzip runs
// can unpack side by side without ever meeting: each run gets whole
// subtrees (as "folder/*" patterns), the first also the members above them
// by their exact names. Any member that could let one run write through
// what another made (a link at or above a split folder, a file in a split
// folder's place), or that unzip's patterns would not match literally,
// leaves the package to a single run.
class ZipExtractionPlan {
public:
    static ZipExtractionPlan make(const QList<PackageMember>& members, int runs);

    bool isSplit() const { return !m_patternsByRun.isEmpty(); }
    // The unzip name arguments of each run.
    const QList<QStringList>& patternsByRun() const { return m_patternsByRun; }
    // Folders to create before the runs start (the split folders and their
    // parents, parents first), so no run races another to make one.
    const QStringList& foldersToCreate() const { return m_foldersToCreate; }

private:
    QList<QStringList> m_patternsByRun;
    QStringList m_foldersToCreate;
};
