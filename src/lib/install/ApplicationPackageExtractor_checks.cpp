/*
 * Checks a package against what a build directory may hold, before and after unpacking. Before,
 * the archive tool lists the package, the listing is parsed into members, and their types, names
 * and total size are judged, so a refusal comes while the target is still untouched. After, the
 * extracted tree itself is looked at, because a listing only states what the archive claims: a
 * marker or special file fails the package, and set-id bits are cleared. The tree walk hands its
 * findings back through a thread-local pointer.
 */
#include "install/ApplicationPackageExtractor.h"

#include "foundation/ChildProcess.h"
#include "foundation/FileUtils.h"
#include "installed/LocalFeedItem.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStorageInfo>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

namespace {

constexpr int LIST_TIMEOUT_MS = 1200000;
constexpr int ERROR_LINES_KEPT = 5;
const QString MARKER_NAME = QStringLiteral(".feed");

} // namespace

// The listing of a large package is long, so it is kept out of the log; the
// tool ends with the program like every helper of an install.
Result<QByteArray> ApplicationPackageExtractor::runListing(const QString& program, const QStringList& arguments)
{
    ChildProcess process(true);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The parser matches fixed words such as " link to ", which a translated tool would print
    // differently.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    // A tool that asks a question reads end of file here instead of waiting for an answer until
    // the time limit.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(-1))
        return errorResult(process.errorString());
    if (!process.waitForFinished(LIST_TIMEOUT_MS)) {
        // kill() returns before the child is gone; the second wait makes sure it has ended before
        // `process` is destroyed.
        process.kill();
        process.waitForFinished(-1);
        return errorResult(QStringLiteral("Listing the package took too long"));
    }
    const QByteArray output = process.readAllStandardOutput();
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return valueResult(output);
    QString error = process.exitStatus() == QProcess::NormalExit
        ? QStringLiteral("Process exit code: ") + QString::number(process.exitCode())
        : process.errorString();
    // unzip's listing mode reports on standard output.
    QByteArray reason = process.readAllStandardError();
    if (reason.trimmed().isEmpty())
        reason = output;
    QStringList lines = QString::fromLocal8Bit(reason).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The cause usually stands at the end: of 8 lines, the 4th to the 8th are kept.
    if (lines.size() > ERROR_LINES_KEPT)
        lines = lines.mid(lines.size() - ERROR_LINES_KEPT);
    for (QString& line : lines)
        line = line.trimmed();
    if (!lines.isEmpty())
        error += QStringLiteral(". ") + lines.join(QStringLiteral("; "));
    return errorResult(error);
}

namespace {

// Path components as tar counts them for stripping: "." counts, empty
// ones (from "//" or a trailing "/") do not.
QStringList components(const QString& name)
{
    return name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Whether some stripping of leading components could leave the member at the
// marker's place in the build directory.
bool mayLandAtMarker(const QString& name, int strip)
{
    const QStringList parts = components(name);
    if (parts.isEmpty() || parts.last() != MARKER_NAME)
        return false;
    // "." adds no directory level, so it is not counted here although tar strips it like a name.
    // With strip 1, "./a/.feed" has depth 2 and is refused, while "a/b/.feed" has depth 3 and
    // passes.
    const qint64 depth = parts.size() - parts.count(QStringLiteral("."));
    return depth <= strip + 1;
}

// Adds sizes taken from the listing without wrapping: a sum past the largest qint64 stays there,
// so it still compares as larger than the free space instead of turning negative. Zero or negative
// sizes add nothing.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    if (b <= 0)
        return a;
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

// The walk after extracting; nftw passes no context of its own.
struct TreeWalk {
    QStringList specialFiles;
    QStringList unchangeable;
};
// Set only while nftw runs, and visitEntry uses it unchecked. Being per thread, it keeps
// extractions on different threads from mixing their findings.
thread_local TreeWalk* currentWalk = nullptr;

// Returns 0 even for a bad entry, since any other value would end the walk; problems are collected
// and judged afterwards.
int visitEntry(const char* path, const struct stat* status, int, struct FTW*)
{
    const mode_t type = status->st_mode & S_IFMT;
    // chmod follows links, so going on would change the mode of whatever the link points to,
    // perhaps outside the tree.
    if (type == S_IFLNK)
        return 0;
    if (type != S_IFREG && type != S_IFDIR) {
        currentWalk->specialFiles.append(QFile::decodeName(path));
        return 0;
    }
    // The mask 07777 drops the file-type bits that st_mode also carries: 04755 becomes 0755, and a
    // sticky bit stays.
    if ((status->st_mode & (S_ISUID | S_ISGID)) != 0
        && ::chmod(path, status->st_mode & ~(S_ISUID | S_ISGID) & 07777) != 0)
        currentWalk->unchangeable.append(QFile::decodeName(path));
    return 0;
}

} // namespace

Result<QList<ApplicationPackageExtractor::PackageMember>> ApplicationPackageExtractor::targz_checkMembers(const QString& tar)
{
    // Numeric owners keep a user name with spaces from shifting the fields, and escaping keeps a
    // name with a line break on one line.
    const Result<QByteArray> listing = runListing(
        tar, { QStringLiteral("--numeric-owner"), QStringLiteral("--quoting-style=escape"), QStringLiteral("-tvzf"), m_packagePath });
    if (!listing.ok)
        return errorResult(listing.error);

    // "-rw-r--r-- 0/0  1234 2024-01-31 12:00 name", links with " -> target"
    // or " link to target"; a device shows "major,minor" as its size.
    static const QRegularExpression line(QStringLiteral("^(\\S)\\S*\\s+\\S+\\s+(\\S+)\\s+\\d{4}-\\d\\d-\\d\\d\\s+\\d\\d:\\d\\d\\s(.*)$"));
    QList<PackageMember> members;
    for (const QString& text : QString::fromLocal8Bit(listing.value).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = line.match(text);
        // A line that can't be read refuses the package; skipping it would let a member through
        // unchecked.
        if (!match.hasMatch())
            return errorResult(refusal(QStringLiteral("unreadable listing line '") + text + QLatin1Char('\'')));
        PackageMember member;
        member.type = match.captured(1).at(0);
        member.size = match.captured(2).toLongLong();
        member.name = match.captured(3);
        // The type decides whether a name is cut, so a plain file called "a link to b" keeps its
        // whole name.
        if (member.type == QLatin1Char('l'))
            member.name = member.name.section(QStringLiteral(" -> "), 0, 0);
        if (member.type == QLatin1Char('h')) {
            member.linkTarget = member.name.section(QStringLiteral(" link to "), 1);
            member.name = member.name.section(QStringLiteral(" link to "), 0, 0);
        }
        members.append(member);
    }
    const Result<void> checked = checkMembers(members, { QLatin1Char('-'), QLatin1Char('d'), QLatin1Char('l'), QLatin1Char('h') });
    if (!checked.ok)
        return errorResult(checked.error);

    // tar writes members that strip to one path over each other; the zip
    // strip refuses such a clash, and so does this.
    const int strip = m_item.getStripDirectories();
    if (strip <= 0)
        return valueResult(members);
    QHash<QString, QString> firstByPath;
    for (const PackageMember& member : members) {
        // Members with no component left after stripping are not extracted by tar, so they can't
        // clash.
        const QStringList parts = components(member.name);
        if (parts.size() <= strip)
            continue;
        const QString path = parts.mid(strip).join(QLatin1Char('/'));
        const QString prefix = parts.mid(0, strip).join(QLatin1Char('/'));
        const auto seen = firstByPath.constFind(path);
        if (seen == firstByPath.constEnd()) {
            firstByPath.insert(path, member.name);
            continue;
        }
        // With strip 1, "a/x" and "b/x" both become "x" and are refused. "a/x" listed twice has
        // the same prefix and passes, as a repeated member would without stripping.
        if (components(seen.value()).mid(0, strip).join(QLatin1Char('/')) != prefix)
            return errorResult(refusal(QStringLiteral("the members '") + seen.value() + QStringLiteral("' and '") + member.name
                + QStringLiteral("' both unpack to '") + path + QLatin1Char('\'')));
    }
    return valueResult(members);
}

Result<void> ApplicationPackageExtractor::checkMembers(const QList<PackageMember>& members, const QSet<QChar>& allowedTypes) const
{
    const int strip = m_item.getStripDirectories();
    qint64 unpackedSize = 0;
    for (const PackageMember& member : members) {
        if (!allowedTypes.contains(member.type))
            return errorResult(refusal(QStringLiteral("the member '") + member.name + QStringLiteral("' is a special file")));
        if (mayLandAtMarker(member.name, strip))
            return errorResult(refusal(QStringLiteral("the member '") + member.name + QStringLiteral("' takes the name of the build's marker")));
        unpackedSize = saturatingAdd(unpackedSize, member.size);
    }

    const QStorageInfo volume(m_targetPath);
    // When the volume can't be determined the size check is skipped; a package that needs exactly
    // the free space passes.
    if (volume.isValid() && unpackedSize > volume.bytesAvailable()) {
        // The path goes in last, in one call with the free size, so a "%1" inside it is not taken
        // for a placeholder.
        return errorResult(refusal(QStringLiteral("it unpacks to %1 (%2 bytes), more than the %3 free in %4")
                                       .arg(humanFileSize(unpackedSize, 1))
                                       .arg(unpackedSize)
                                       .arg(humanFileSize(volume.bytesAvailable(), 1), m_targetPath)));
    }
    return valueResult();
}

Result<void> ApplicationPackageExtractor::secureExtractedTree() const
{
    const QString marker = LocalFeedItem::getFeedItemFile(m_targetPath);
    struct stat status;
    // lstat also finds a marker that is a link pointing nowhere, which stat would report as
    // missing.
    if (::lstat(QFile::encodeName(marker).constData(), &status) == 0) {
        // Never left behind: the scan would take it for an installed build.
        removeDirectoryRecursive(marker);
        return errorResult(refusal(QStringLiteral("the package holds an entry at the name of the build's marker")));
    }

    TreeWalk walk;
    currentWalk = &walk;
    // FTW_PHYS reports links instead of following them, which keeps the walk inside the target. 64
    // limits the directories held open at once, not the depth.
    const int walked = ::nftw(QFile::encodeName(m_targetPath).constData(), visitEntry, 64, FTW_PHYS);
    currentWalk = nullptr;
    if (walked != 0)
        return errorResult(QStringLiteral("Failed to check the extracted files in ") + m_targetPath);
    // Removed only after the walk, so the tree doesn't change under nftw, and before the refusal,
    // because a partial result is left to the caller.
    for (const QString& path : walk.specialFiles)
        ::unlink(QFile::encodeName(path).constData());
    if (!walk.specialFiles.isEmpty())
        return errorResult(refusal(QStringLiteral("it holds special files: ") + walk.specialFiles.join(QStringLiteral(", "))));
    if (!walk.unchangeable.isEmpty())
        return errorResult(QStringLiteral("Failed to remove set-user-id or set-group-id bits of ") + walk.unchangeable.join(QStringLiteral(", ")));
    return valueResult();
}
