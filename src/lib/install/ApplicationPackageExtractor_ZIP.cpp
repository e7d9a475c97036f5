#include "install/ApplicationPackageExtractor.h"

#include "foundation/FileUtils.h"
#include "foundation/OS.h"
#include "foundation/Option.h"
#include "foundation/ChildProcess.h"
#include "foundation/Processes.h"
#include "install/ToolErrorText.h"
#include "install/ZipExtractionPlan.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

// unzip runs on one core; a few side by side keep the disk busy without
// crowding out the rest of the machine.
constexpr int MAX_UNZIP_RUNS = 4;
// How long a wait for one of several unzip runs lasts before the next is looked at.
constexpr int RUN_POLL_MS = 10;

// An unzip shipped beside the program wins over the system's, so that a
// bundled build behaves the same everywhere.
QString findUnzip()
{
    if (OS::isLinux) {
        const QString bundled = QFileInfo(QCoreApplication::applicationFilePath()).absolutePath() + QStringLiteral("/unzip");
        if (QFileInfo::exists(bundled))
            return QFileInfo(bundled).canonicalFilePath();
    }
    return QStandardPaths::findExecutable(QStringLiteral("unzip"));
}

// Windows-made archives may separate with backslashes, which unzip honours.
bool climbsOut(const QString& memberName)
{
    if (!memberName.contains(QLatin1String("..")))
        return false;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    return memberName.split(separators).contains(QStringLiteral(".."));
}

// Entries of a directory as the stripping sees them: hidden ones included,
// in name order ignoring case. QFileInfo answers isSymLink() from the link
// itself, so a link is never taken for the directory it points to.
QFileInfoList listEntries(const QString& directory)
{
    return QDir(directory).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

// "-rwsr-sr-x": an "s" or "S" in the owner's or the group's execute place.
bool isSetIdMode(const QString& mode)
{
    const auto setIdAt = [&mode](int at) { return mode.size() > at && mode.at(at).toLower() == QLatin1Char('s'); };
    return setIdAt(3) || setIdAt(6);
}

struct ZipListingLine {
    QByteArray mode;
    qint64 size = 0;
    QByteArray name;
};

// "-rw-r--r--  3.0 unx  1234 tx defN 24-Jan-31 12:00 name": mode, version,
// system, size, kind, method, date, time, then one space and the name as it
// is. Header and totals lines have no version field.
Option<ZipListingLine> parseListingLine(const QByteArray& line)
{
    constexpr int FIELDS = 8;
    int at = 0;
    QByteArray fields[FIELDS];
    for (int field = 0; field < FIELDS; ++field) {
        while (at < line.size() && line.at(at) == ' ')
            ++at;
        const int start = at;
        while (at < line.size() && line.at(at) != ' ')
            ++at;
        if (at == start || at == line.size())
            return {};
        fields[field] = line.mid(start, at - start);
    }
    const QByteArray& version = fields[1];
    const int point = version.indexOf('.');
    const auto digits = [](const QByteArray& text) {
        return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (point <= 0 || !digits(version.left(point)) || !digits(version.mid(point + 1)) || !digits(fields[3]))
        return {};
    return Option<ZipListingLine>(ZipListingLine { fields[0], fields[3].toLongLong(), line.mid(at + 1) });
}

bool isRealDirectory(const QFileInfo& info)
{
    return !info.isSymLink() && info.isDir();
}

bool pathExists(const QString& path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// Renames within one directory tree; never replaces what is at the
// destination and never follows a link there (mv would move into a
// directory, or through a link to one).
Result<void> renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray destination = QFile::encodeName(to);
    int result = ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, destination.constData(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the flag: the check and the rename are not
        // atomic, but nothing else writes into a build directory meanwhile.
        if (pathExists(to)) {
            errno = EEXIST;
        } else {
            result = ::rename(source.constData(), destination.constData());
        }
    }
    if (result != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        return errorResult(QStringLiteral("Failed to move from ") + from + QStringLiteral(" to ") + to + QStringLiteral(". ") + reason);
    }
    return valueResult();
}

} // namespace

QString ApplicationPackageExtractor::sevenZipPath()
{
    return OS::getApplicationInstallDir() + QStringLiteral("/7z.exe");
}

Result<void> ApplicationPackageExtractor::zip_execute()
{
    const Result<void> unpacked = OS::isWindows ? sevenzip_execute_win32() : zip_execute_unix();
    if (!unpacked.ok)
        return unpacked;
    return stripDirectories();
}

// unzip itself strips a leading "/" and defers symbolic links until every
// file is written; it would only drop ".." components and extract such a
// member anyway, so those archives are refused before anything is written.
Result<void> ApplicationPackageExtractor::zip_execute_unix()
{
    const QString unzip = findUnzip();
    const Result<QList<PackageMember>> checked = zip_checkMembers(unzip);
    if (!checked.ok)
        return errorResult(checked.error);
    const ZipExtractionPlan plan = ZipExtractionPlan::make(checked.value, parallelUnzipRuns());
    const Result<void> unpacked = extractWithinStatedSizes(
        [&](qint64 fileSizeLimit) {
            if (plan.isSplit())
                return zip_extractSplit(unzip, plan, fileSizeLimit);
            return executeProcess(unzip, { QStringLiteral("-q"), m_packagePath, QStringLiteral("-d"), m_targetPath }, {}, fileSizeLimit);
        },
        checked.value, 0);
    const bool setIdBits = std::any_of(checked.value.cbegin(), checked.value.cend(), [](const PackageMember& member) { return member.setId; });
    if (!unpacked.ok || !setIdBits)
        return unpacked;
    return clearSetIdBits(m_targetPath);
}

// Side-by-side runs over disjoint folders; the first failure stops the others.
Result<void> ApplicationPackageExtractor::zip_extractSplit(const QString& unzip, const ZipExtractionPlan& plan, qint64 fileSizeLimit)
{
    for (const QString& folder : plan.foldersToCreate()) {
        if (!QDir(m_targetPath).mkpath(folder))
            return errorResult(QStringLiteral("Failed to create ") + m_targetPath + QLatin1Char('/') + folder);
    }
    qDebug() << "Unpacking" << m_packagePath << "in" << plan.patternsByRun().size() << "runs of" << unzip;
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (const QStringList& patterns : plan.patternsByRun()) {
        auto process = std::make_unique<ChildProcess>(true);
        process->setFileSizeLimit(fileSizeLimit);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->setStandardInputFile(QProcess::nullDevice());
        process->start(unzip, QStringList { QStringLiteral("-q"), m_packagePath } + patterns + QStringList { QStringLiteral("-d"), m_targetPath });
        runs.push_back(std::move(process));
    }
    // Each run is looked at in turn until all have ended; the first that
    // fails (a member past its stated size among them) stops the others at
    // once, so no further member is written.
    QElapsedTimer clock;
    clock.start();
    Result<void> outcome;
    for (const std::unique_ptr<ChildProcess>& run : runs) {
        if (outcome.ok && !run->waitForStarted(-1))
            outcome = errorResult(run->errorString());
    }
    std::vector<ChildProcess*> running;
    for (const std::unique_ptr<ChildProcess>& run : runs)
        running.push_back(run.get());
    while (!running.empty()) {
        if (outcome.ok && clock.elapsed() > EXTRACT_TIMEOUT_MS)
            outcome = errorResult(QStringLiteral("Extracting the package took too long"));
        if (!outcome.ok) {
            for (ChildProcess* run : running) {
                run->kill();
                run->waitForFinished(-1);
            }
            break;
        }
        for (auto it = running.begin(); it != running.end();) {
            ChildProcess* run = *it;
            if (run->state() != QProcess::NotRunning && !run->waitForFinished(RUN_POLL_MS)) {
                ++it;
                continue;
            }
            it = running.erase(it);
            if (outcome.ok && (run->exitStatus() != QProcess::NormalExit || run->exitCode() != 0)) {
                const QString error = run->exitStatus() == QProcess::NormalExit
                    ? QStringLiteral("Process exit code: ") + QString::number(run->exitCode())
                    : run->errorString();
                outcome = errorResult(ToolErrorText::withReason(error, run->readAll()));
            }
        }
    }
    return outcome;
}

int ApplicationPackageExtractor::parallelUnzipRuns()
{
    return qBound(1, QThread::idealThreadCount() / 2, MAX_UNZIP_RUNS);
}

Result<QList<PackageMember>> ApplicationPackageExtractor::zip_checkMembers(const QString& unzip)
{
    if (unzip.isEmpty())
        return errorResult(QStringLiteral("File is not found: "));
    const Result<QByteArray> listed = runListing(unzip, { QStringLiteral("-Z"), QStringLiteral("-s"), m_packagePath });
    if (!listed.ok)
        return errorResult(listed.error);
    PackageMemberCheck check(m_packagePath, m_targetPath, m_item.getStripDirectories(),
        { QLatin1Char('-'), QLatin1Char('d'), QLatin1Char('l') }, PackageMemberCheck::IGNORE_CLASHES);
    QList<PackageMember> members;
    for (const QByteArray& line : listed.value.split('\n')) {
        const Option<ZipListingLine> parsed = parseListingLine(line);
        if (!parsed.present)
            continue;
        PackageMember member;
        const QString mode = QString::fromLatin1(parsed.value.mode);
        // unzip writes a member without file-type bits ("?rw-------", as
        // Python's zipfile makes them) as a plain file.
        member.type = mode.at(0) == QLatin1Char('?') ? QLatin1Char('-') : mode.at(0);
        member.size = parsed.value.size;
        member.name = QString::fromLocal8Bit(parsed.value.name);
        member.setId = isSetIdMode(mode);
        if (member.name.toLocal8Bit() != parsed.value.name)
            member.flaw = QStringLiteral("the name '%1' is not valid in the file-name encoding (UTF-8)").arg(member.name);
        if (climbsOut(member.name))
            return errorResult(refusal(QStringLiteral("the member '") + member.name + QStringLiteral("' leads outside ") + m_targetPath));
        const Result<void> accepted = check.add(member);
        if (!accepted.ok)
            return errorResult(accepted.error);
        members.append(member);
    }
    return valueResult(members);
}

Result<void> ApplicationPackageExtractor::sevenzip_execute_win32()
{
    const QString sevenZip = sevenZipPath();
    qDebug() << "7-Zip executable should be in" << OS::getApplicationInstallDir();
    if (!QFile::exists(sevenZip)) {
        qDebug() << "Failed to find 7zip executable in the package at " << OS::getApplicationInstallDir();
        return errorResult(QStringLiteral("Failed to find 7zip executable in the package at ") + sevenZip);
    }
    return executeProcess(sevenZip, { QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + m_targetPath, m_packagePath });
}

Result<void> ApplicationPackageExtractor::nsis_extract_execute()
{
    const Result<void> unpacked = sevenzip_execute_win32();
    if (!unpacked.ok)
        return unpacked;
    const QString pluginsDirectory = m_targetDirectory.absoluteFilePath(QStringLiteral("$PLUGINSDIR"));
    if (QFileInfo(pluginsDirectory).isDir()) {
        const Result<void> removed = removeDirectoryRecursive(pluginsDirectory);
        if (!removed.ok)
            return removed;
    }
    return stripDirectories();
}

// Pass k lifts what lay k levels deep. Plain files and symbolic links at the
// top stay where they are; a link is never entered or deleted through.
Result<void> ApplicationPackageExtractor::stripDirectories() const
{
    const int passes = m_item.getStripDirectories();
    for (int pass = 0; pass < passes; ++pass) {
        for (const QFileInfo& entry : listEntries(m_targetDirectory.absolutePath())) {
            if (!isRealDirectory(entry))
                continue;
            const Result<void> stripped = stripDirectory(entry.fileName());
            if (!stripped.ok)
                return stripped;
        }
    }
    return valueResult();
}

// Moves the children of one top-level directory up beside it and removes the
// then empty directory. A child named like the directory itself is moved
// after the directory was renamed out of its way; any other clash fails the
// extraction rather than lose a file.
Result<void> ApplicationPackageExtractor::moveChildren(const QString& from, const QString& to)
{
    for (const QFileInfo& child : listEntries(from)) {
        const Result<void> moved = renameNoReplace(child.absoluteFilePath(), to + QLatin1Char('/') + child.fileName());
        if (!moved.ok)
            return moved;
    }
    return valueResult();
}

Result<void> ApplicationPackageExtractor::stripDirectory(const QString& name) const
{
    const QString target = m_targetDirectory.absolutePath();
    QString directory = target + QLatin1Char('/') + name;
    const QFileInfoList children = listEntries(directory);

    bool childNamedLikeParent = false;
    QStringList childNames;
    for (const QFileInfo& child : children) {
        childNames << child.fileName();
        childNamedLikeParent = childNamedLikeParent || child.fileName() == name;
    }
    if (childNamedLikeParent) {
        QString aside;
        for (int attempt = 0; aside.isEmpty() || pathExists(aside) || childNames.contains(QFileInfo(aside).fileName()); ++attempt)
            aside = target + QStringLiteral("/.strip-") + QString::number(attempt) + QLatin1Char('-') + name;
        const Result<void> renamed = renameNoReplace(directory, aside);
        if (!renamed.ok)
            return renamed;
        directory = aside;
    }

    for (const QString& child : childNames) {
        const Result<void> moved = renameNoReplace(directory + QLatin1Char('/') + child, target + QLatin1Char('/') + child);
        if (!moved.ok)
            return moved;
    }
    if (::rmdir(QFile::encodeName(directory).constData()) != 0)
        qCritical() << "Failed to remove" << name;
    return valueResult();
}
