/*
 * Decides where each member of a package lands and refuses the package when a member conflicts
 * with those placed before it. In place(), MemberPath gives the canonical path, the folders above
 * it are checked, a hard link's target is brought to the same form, and the path itself is
 * checked. Only then is the member remembered, so a refused one leaves nothing in the hashes.
 * Those hashes, keyed by canonical path, carry the state from member to member, so members must be
 * given in the package's order.
 */
#include "packages/PackageTreePlan.h"

#include "packages/MemberPath.h"
#include "packages/PackageMemberCheck.h"

#include <QFile>

#include <cstring>

namespace {

const QByteArray MARKER_NAME = QByteArrayLiteral(".feed");

// The folder a path lies in; empty at the top. Shares the path's bytes.
QByteArray parentOf(const QByteArray& path)
{
    // fromRawData copies nothing: the result is valid only while the bytes behind `path` live, and
    // must be copied before it is kept. "a/b/c" gives "a/b", and "a" gives the empty array that
    // ends the upward walks.
    const int slash = path.lastIndexOf('/');
    return slash > 0 ? QByteArray::fromRawData(path.constData(), slash) : QByteArray();
}

QByteArray topOf(const QByteArray& path)
{
    const int slash = path.indexOf('/');
    return slash > 0 ? path.left(slash) : path;
}

QString shown(const QByteArray& path) { return QFile::decodeName(path); }

// Whether `name` is `prefix` and `path` joined by "/", with a "/" after a
// folder's.
bool isJoined(const QByteArray& name, const QByteArray& prefix, const QByteArray& path, bool folder)
{
    // With prefix "top" and path "bin/x", start is 4, and a folder's name must be 4 + 5 + 1 = 10
    // bytes long, as "top/bin/x/" is. The size is compared first, which keeps the at() and memcmp
    // below within the name.
    const int start = prefix.isEmpty() ? 0 : prefix.size() + 1;
    if (name.size() != start + path.size() + (folder ? 1 : 0) || !name.startsWith(prefix) || (start > 0 && name.at(start - 1) != '/'))
        return false;
    return std::memcmp(name.constData() + start, path.constData(), size_t(path.size())) == 0 && (!folder || name.endsWith('/'));
}

// At the marker's place, or below it.
bool takesMarkerPlace(const QByteArray& path)
{
    // ".feed" and ".feed/x" match, ".feeds" does not. The size test before at() keeps the index in
    // range when the path is the bare name.
    return path.startsWith(MARKER_NAME) && (path.size() == MARKER_NAME.size() || path.at(MARKER_NAME.size()) == '/');
}

} // namespace

// The check is kept by reference, so it must outlive the plan.
PackageTreePlan::PackageTreePlan(Format format, int strip, const PackageMemberCheck& check)
    : m_format(format)
    , m_strip(strip)
    , m_check(check)
{
}

Result<QByteArray> PackageTreePlan::place(const PackageMember& member, const QByteArray& path, QByteArray* linkTarget)
{
    const bool folder = member.type == QLatin1Char('d');
    const MemberPath placed = m_format == TAR ? MemberPath::ofTarMember(path, m_strip) : MemberPath::ofZipMember(path, folder, m_strip);
    switch (placed.kind) {
    case MemberPath::LEADS_OUTSIDE:
        return errorResult(m_check.refuse(QStringLiteral("the member '%1' leads outside %2").arg(member.name, m_check.targetPath())).error);
    case MemberPath::STRIPPED_AWAY:
        // An empty path in a successful result tells the caller that the member lands nowhere. It
        // returns before remember(), so the member does not count as placed.
        return valueResult(QByteArray());
    case MemberPath::BUILD_FOLDER:
        // A folder entry such as "./" merely names the place that is unpacked to; a file or link
        // there would have no name of its own.
        if (folder)
            return valueResult(QByteArray());
        return errorResult(m_check.refuse(QStringLiteral("the member '%1' names the build folder itself").arg(member.name)).error);
    case MemberPath::INSIDE:
        break;
    }
    if (takesMarkerPlace(placed.path))
        return errorResult(m_check.refuse(QStringLiteral("the member '%1' takes the name of the build's marker").arg(member.name)).error);
    // Hard links count as links too, so no member may lie below one.
    const Kind kind = folder ? FOLDER : (member.type == QLatin1Char('l') || member.type == QLatin1Char('h')) ? LINK : FILE;

    const Result<void> above = checkAbove(member, placed.path);
    if (!above.ok)
        return errorResult(above.error);
    if (member.type == QLatin1Char('h') && linkTarget) {
        const Result<void> target = placeLinkTarget(member, linkTarget);
        if (!target.ok)
            return errorResult(target.error);
    }
    const Result<void> at = checkAt(member, placed.path, kind, placed.strippedPrefix);
    if (!at.ok)
        return errorResult(at.error);
    remember(path, placed.path, kind, placed.strippedPrefix);
    return valueResult(placed.path);
}

// Walks up from the member's folder to the first folder already known to
// hold members: that one and those above it were judged before.
Result<void> PackageTreePlan::checkAbove(const PackageMember& member, const QByteArray& path) const
{
    // Stopping at a known folder is enough, because remember() enters a folder together with its
    // parents, and checkAt() refuses a file or link that comes later at such a folder. Once
    // "a/b/c" is placed, "a/b/d" stops at "a/b" at once.
    for (QByteArray folder = parentOf(path); !folder.isEmpty() && !m_folderOf.contains(folder); folder = parentOf(folder)) {
        const auto link = m_linkAt.constFind(folder);
        if (link != m_linkAt.constEnd())
            return m_check.refuse(QStringLiteral("the member '%1' lies below the link '%2'").arg(member.name, link.value()));
        const auto placed = m_placedAt.constFind(folder);
        if (placed != m_placedAt.constEnd() && placed->kind == FILE)
            return m_check.refuse(QStringLiteral("the member '%1' lies below the file '%2'").arg(member.name, nameAt(folder)));
    }
    return valueResult();
}

// A hard link names an earlier member, stripped as its own name is.
Result<void> PackageTreePlan::placeLinkTarget(const PackageMember& member, QByteArray* linkTarget) const
{
    // With one component stripped, "top/lib/a" becomes "lib/a", the form in which the earlier
    // member's own path was recorded.
    const MemberPath target = MemberPath::ofTarMember(*linkTarget, m_strip);
    if (target.kind == MemberPath::LEADS_OUTSIDE)
        return m_check.refuse(QStringLiteral("the link '%1' points outside %2").arg(member.name, m_check.targetPath()));
    if (target.kind != MemberPath::INSIDE)
        return m_check.refuse(QStringLiteral("the link '%1' points to '%2', which is not unpacked").arg(member.name, member.linkTarget));
    for (QByteArray folder = parentOf(target.path); !folder.isEmpty(); folder = parentOf(folder)) {
        const auto link = m_linkAt.constFind(folder);
        if (link != m_linkAt.constEnd())
            return m_check.refuse(QStringLiteral("the link '%1' points below the link '%2'").arg(member.name, link.value()));
    }
    *linkTarget = target.path;
    return valueResult();
}

Result<void> PackageTreePlan::checkAt(const PackageMember& member, const QByteArray& path, Kind kind, const QByteArray& strippedPrefix)
{
    // The counterpart of checkAbove() for the other order: "a/b" came first and now a file or link
    // "a" would take its folder's place. The refusal names the first member recorded below it.
    if (kind != FOLDER) {
        const auto below = m_folderOf.constFind(path);
        if (below != m_folderOf.constEnd()) {
            return m_check.refuse(
                QStringLiteral("the member '%1' lies below the %2 '%3'")
                    .arg(nameAt(below.value()), kind == LINK ? QStringLiteral("link") : QStringLiteral("file"), member.name));
        }
    }
    const auto earlier = m_placedAt.constFind(path);
    if (earlier == m_placedAt.constEnd())
        return valueResult();
    // With one component stripped, "x/bin" and "y/bin" both land at "bin" from the prefixes "x"
    // and "y", which is refused in either format. An equal prefix means the same member again.
    if (earlier->strippedPrefix != strippedPrefix)
        return m_check.refuse(QStringLiteral("the members '%1' and '%2' both unpack to '%3'").arg(nameAt(path), member.name, shown(path)));
    // tar writes a later member over an earlier one of the same name.
    if (m_format == TAR)
        return valueResult();
    // Reached for a zip only, where even a folder listed twice is refused.
    const QByteArray whole = strippedPrefix.isEmpty() ? path : strippedPrefix + '/' + path;
    return m_check.refuse(QStringLiteral("it holds '%1' twice").arg(shown(whole)));
}

void PackageTreePlan::remember(const QByteArray& name, const QByteArray& path, Kind kind, const QByteArray& strippedPrefix)
{
    // Assigning only on a change lets successive members with an equal prefix share one buffer
    // through QByteArray's implicit sharing, instead of each keeping its own copy alive.
    if (strippedPrefix != m_lastPrefix)
        m_lastPrefix = strippedPrefix;
    const bool joined = isJoined(name, m_lastPrefix, path, kind == FOLDER);
    // For a repeated tar member this replaces the earlier kind and spelling, while an entry in
    // m_linkAt stays.
    m_placedAt.insert(path, Placed { kind, m_lastPrefix, joined ? QByteArray() : name });
    if (kind == LINK)
        m_linkAt.insert(path, shown(name));
    // The key is a deep copy, since `folder` only views the bytes of `path` and would dangle in
    // the hash. The walk ends at the first known folder, whose parents are already entered, so
    // each folder keeps its first member.
    for (QByteArray folder = parentOf(path); !folder.isEmpty() && !m_folderOf.contains(folder); folder = parentOf(folder))
        m_folderOf.insert(QByteArray(folder.constData(), folder.size()), path);
    const QByteArray top = topOf(path);
    if (!m_topNameSet.contains(top)) {
        m_topNameSet.insert(top);
        m_topNames.append(top);
    }
    ++m_placed;
}

QString PackageTreePlan::nameAt(const QByteArray& path) const
{
    const Placed placed = m_placedAt.value(path);
    if (!placed.spelledName.isEmpty())
        return shown(placed.spelledName);
    // Rebuilds the name that remember() left out: prefix "top" and path "bin" of a folder give
    // "top/bin/".
    QByteArray name = placed.strippedPrefix.isEmpty() ? path : placed.strippedPrefix + '/' + path;
    if (placed.kind == FOLDER)
        name += '/';
    return shown(name);
}

Result<void> PackageTreePlan::refuseIfEmpty() const
{
    if (m_placed > 0)
        return valueResult();
    if (m_strip > 0)
        return m_check.refuse(QStringLiteral("it holds nothing but the leading folders it strips"));
    return m_check.refuse(QStringLiteral("it holds no member but the build folder itself"));
}
