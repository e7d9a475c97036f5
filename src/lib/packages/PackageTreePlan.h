#pragma once

#include "foundation/Result.h"
#include "packages/PackageMember.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>

class PackageMemberCheck;

// Lays out the members of a package below the build folder as they are read,
// before anything is written: each member's name is stripped and brought to
// its canonical form (MemberPath), and the package is refused when a member
// leads outside, takes the marker's name, lies below a link or a file that
// another member makes, or lands where a member from another top folder
// lands. No member is ever written through a link, whatever order the
// members come in. Afterwards it names the top-level entries to move into
// place.
class PackageTreePlan {
public:
    enum Format {
        TAR, // tar's stripping; a later member at the same path replaces an earlier one
        ZIP, // a zip's stripping; no path may be named twice
    };

    PackageTreePlan(Format format, int strip, const PackageMemberCheck& check);

    // Where the member lands, in canonical form; empty when it lands nowhere
    // (it is the build folder itself, or stripped away). `path` is the
    // member's name as bytes; a hard link's `linkTarget` is brought to the
    // same form in place.
    Result<QByteArray> place(const PackageMember& member, const QByteArray& path, QByteArray* linkTarget = nullptr);

    // The entries the placed members make at the top of the build folder,
    // in the order they first came.
    const QVector<QByteArray>& topNames() const { return m_topNames; }
    // After the last member: a package that places nothing is refused,
    // never unpacked to an empty build folder.
    Result<void> refuseIfEmpty() const;

private:
    enum Kind {
        FOLDER,
        FILE,
        LINK,
    };
    struct Placed {
        Kind kind = FILE;
        QByteArray strippedPrefix; // members from different prefixes clash
        // The member's own name, for refusals, only when it is spelled
        // otherwise than its prefix and path joined by "/" (a folder's with
        // a "/" after): a package of many members keeps no second copy of
        // each name.
        QByteArray spelledName;
    };

    Result<void> checkAbove(const PackageMember& member, const QByteArray& path) const;
    Result<void> checkAt(const PackageMember& member, const QByteArray& path, Kind kind, const QByteArray& strippedPrefix);
    Result<void> placeLinkTarget(const PackageMember& member, QByteArray* linkTarget) const;
    void remember(const QByteArray& name, const QByteArray& path, Kind kind, const QByteArray& strippedPrefix);
    // The name of the member placed at `path`, as its package spells it.
    QString nameAt(const QByteArray& path) const;

    const Format m_format;
    const int m_strip;
    const PackageMemberCheck& m_check;
    QHash<QByteArray, Placed> m_placedAt;
    // Folders that members lie in, with the path of the first member below
    // each.
    QHash<QByteArray, QByteArray> m_folderOf;
    // Every path a link was ever placed at, with the link's name: what lies
    // below stays refused even when a later member replaces the link.
    QHash<QByteArray, QString> m_linkAt;
    QVector<QByteArray> m_topNames;
    QSet<QByteArray> m_topNameSet;
    // The prefix last stripped, which the members after it share.
    QByteArray m_lastPrefix;
    int m_placed = 0;
};
