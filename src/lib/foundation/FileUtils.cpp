/*
 * Builds and checks paths and names, measures trees, and reads, writes, copies and moves files.
 * Operations that can fail return a Result whose error text names the path or carries the system's
 * or child program's reason. Whole-file writes go through an atomic replacement, while appends
 * change the file in place. Copying and moving are left to the system's cp and mv, run by one
 * shared helper that blocks until the program ends.
 */
#include "foundation/FileUtils.h"

#include "foundation/AtomicFile.h"
#include "foundation/ChildProcess.h"
#include "foundation/Constants.h"
#include "foundation/OS.h"
#include "foundation/OwnModes.h"
#include "foundation/TextDecoding.h"
#include "foundation/TreeRemoval.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstring>

namespace {

// Makes a relative path absolute against the current directory and tidies it as text only;
// symbolic links are not resolved.
QString cleanAbsolutePath(const QString& path) { return QDir::cleanPath(QDir(QDir::fromNativeSeparators(path)).absolutePath()); }

// Runs a copy or move program to its end; its standard error explains a
// failure. "--" keeps a path that starts with "-" from being read as an option.
Result<void> runFileProgram(const QString& program, const QStringList& arguments, const QString& failurePrefix)
{
    // A copy or move for a program that died has nobody to report to.
    ChildProcess process(true);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // -1 waits without a time limit, here and for the end, so a large copy is never cut off but
    // blocks the calling thread throughout.
    if (!process.waitForStarted(-1))
        return errorResult(failurePrefix + process.errorString());
    process.waitForFinished(-1);
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return valueResult();
    // A program that ended by itself explains its failure on standard error; after a crash that
    // text may be missing, so the process object's own description is used.
    const QString text
        = process.exitStatus() == QProcess::NormalExit ? fromUtf8UpToNul(process.readAllStandardError()).trimmed() : process.errorString();
    return errorResult(failurePrefix + text);
}

QString openFailure(const QString& path, const QString& reason)
{
    return QStringLiteral("Unable to open file for writing '") + path + QStringLiteral("': ") + reason;
}

QString writeFailure(const QString& path, const QString& reason)
{
    return QStringLiteral("Unable to write file '") + path + QStringLiteral("': ") + reason;
}

} // namespace

Result<QString> getPathUnderRootDirectory(const QString& root, const QString& relativePath)
{
    // The test is on plain text, so a name such as "a..b" is refused too, not just a parent step.
    if (relativePath.contains(QLatin1String("..")) || relativePath.contains(QLatin1Char('~')))
        return errorResult(QStringLiteral("Invalid symbols in path: ") + relativePath);
    if (relativePath.startsWith(QLatin1Char('/')))
        return errorResult(QStringLiteral("Specified path is absolute, but expected relative path to install directory: ") + relativePath);
    const QString cleanRoot = cleanAbsolutePath(root);
    const QString combined = cleanAbsolutePath(cleanRoot + QDir::separator() + relativePath);
    // The added slash makes the match end at a folder boundary: for root /opt/tools,
    // /opt/tools-old/x does not pass. The root itself fails as well, so an empty relative path
    // gives an error.
    if (combined.startsWith(cleanRoot + QLatin1Char('/')))
        return valueResult(combined);
    return errorResult(QStringLiteral("Combined path '") + combined + QStringLiteral("' is not under install directory '") + cleanRoot
        + QLatin1Char('\''));
}

QString getPresentablePath(const QString& path)
{
    QString result = path;
    result.replace(QDir::homePath(), QStringLiteral("~"));
    result.replace(QStringLiteral("$USER_HOME$"), QStringLiteral("~"));
    // The form with the slash must go first: "$APPLICATION_CONFIG_DIR$/a" then becomes "a", where
    // the shorter pattern alone would leave "/a".
    result.replace(QStringLiteral("$APPLICATION_CONFIG_DIR$/"), QString());
    result.replace(QStringLiteral("$APPLICATION_CONFIG_DIR$"), QString());
    return result;
}

// Divides by 1024 until the value drops below 1024, and whatever outlasts GB is shown in TB. With
// one decimal, 1536 fails the bytes test, becomes 1.5 and gives "1.5 KB".
QString humanFileSize(qint64 bytes, signed char decimals)
{
    double value = static_cast<double>(bytes);
    for (const char* unit : { "bytes", "KB", "MB", "GB" }) {
        if (value < 1024)
            return QStringLiteral("%1 %2").arg(value, 0, 'f', decimals).arg(QLatin1String(unit));
        value /= 1024;
    }
    return QStringLiteral("%1 TB").arg(value, 0, 'f', decimals);
}

bool isAllowedFilename(const QString& name)
{
    if (name.isEmpty() || name.size() > 140)
        return false;
    // A QRegExp keeps its last match inside itself; a copy per call keeps
    // concurrent callers from sharing that state.
    QRegExp pattern(allowedFilenameCharsRegexp);
    return pattern.exactMatch(name);
}

QString replaceRestrictedCharsAndTruncate(const QString& name)
{
    if (name.isEmpty())
        return QString();
    QString result = name;
    result.replace(restrictedChars, QStringLiteral("_"));
    // A lone "_" is kept, since trimming it would leave an empty name.
    if (result.size() >= 2) {
        if (result.startsWith(QLatin1Char('_')))
            result.remove(0, 1);
        if (result.endsWith(QLatin1Char('_')))
            result.chop(1);
    }
    return result.left(90);
}

// Walks the tree with a list of pending paths instead of recursion, so deep nesting does not use
// up the stack. A missing path adds 0.
qint64 getDirectorySize(const QString& path)
{
    qint64 total = 0;
    QStringList pending { path };
    while (!pending.isEmpty()) {
        const QFileInfo entry(pending.takeFirst());
        // This test comes before isDir, which follows links: a link to a parent folder would
        // otherwise make the walk go round in circles.
        if (entry.isSymLink())
            continue;
        if (!entry.isDir()) {
            total += entry.size();
            continue;
        }
        const QDir directory(entry.filePath());
        const QStringList names
            = directory.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QString& name : names)
            pending.append(directory.filePath(name));
    }
    return total;
}

Result<void> removeDirectoryRecursive(const QString& path) { return TreeRemoval::remove(path); }

Result<QByteArray> readEntireFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return errorResult(QStringLiteral("Unable to open file for reading '") + path + QStringLiteral("': ") + file.errorString());
    const QByteArray data = file.readAll();
    // readAll has no failure value of its own, so only the error state tells an empty file from a
    // failed read.
    if (file.error() != QFileDevice::NoError)
        return errorResult(QStringLiteral("Unable to read file '") + path + QStringLiteral("': ") + file.errorString());
    return valueResult(data);
}

// Never in place: a crash or a full disk midway must not leave the file empty or cut short.
Result<void> writeEntireFile(const QString& path, const QByteArray& data)
{
    const Result<void, AtomicWriteError> written = writeFileAtomically(path, data);
    if (written.ok)
        return valueResult();
    const bool opening = written.error.step == AtomicWriteError::Step::Open;
    return errorResult(opening ? openFailure(path, written.error.reason) : writeFailure(path, written.error.reason));
}

Result<void> appendToFile(const QString& path, const QByteArray& data)
{
    // Must be asked before the open, which creates a missing file; an existing file keeps the mode
    // it has.
    const bool isNew = !QFileInfo::exists(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return errorResult(openFailure(path, file.errorString()));
    if (isNew && !OwnModes::settle(file.handle(), OwnModes::FILE))
        return errorResult(openFailure(path, QString::fromLocal8Bit(std::strerror(errno))));
    const qint64 written = file.write(data);
    // QFile buffers writes, so a full disk may show only when the buffer is flushed; flushing here
    // lets the error check below see it.
    if (written >= 0 && written == data.size())
        file.flush();
    if (file.error() != QFileDevice::NoError)
        return errorResult(writeFailure(path, file.errorString()));
    // Reached when the device reports no error yet took fewer bytes than given; the bytes already
    // appended stay in the file.
    if (written != data.size())
        return errorResult(writeFailure(path,
            QStringLiteral("wrote only ") + QString::number(written) + QStringLiteral(" bytes of ") + QString::number(data.size())
                + QStringLiteral(" total")));
    return valueResult();
}

// When the target is an existing folder, cp puts the copy inside it under the source's name.
Result<void> copyRecursively(const QString& from, const QString& to)
{
    return runFileProgram(QStringLiteral("/bin/cp"), { QStringLiteral("-faR"), QStringLiteral("--"), from, to },
        QStringLiteral("Failed to copy from ") + from + QStringLiteral(" to ") + to + QStringLiteral(". "));
}

// Between file systems mv copies and then deletes the source, so a move can take as long as a
// copy.
Result<void> moveFile(const QString& from, const QString& to)
{
    return runFileProgram(QStringLiteral("/bin/mv"), { QStringLiteral("--"), from, to },
        QStringLiteral("Failed to move from ") + from + QStringLiteral(" to ") + to + QStringLiteral(". "));
}

// The folder of the running executable; Qt needs the application object to exist before this is
// called.
QString OS::getApplicationInstallDir() { return QCoreApplication::applicationDirPath(); }
