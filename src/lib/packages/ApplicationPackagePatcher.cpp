/*
 * Turns an installed build into a patched one by running external programs over a private copy of
 * it, so that the base is only read from. Control enters at execute, which refuses a target equal
 * to the base, has copyBaseImage put the copy in place, then hands the patches to applyPatch in
 * list order, each working on what the one before it left. Within applyPatch the free functions
 * act as gates: patch type, launcher path, program path, stop words in the output, and finally the
 * checksums of the listed files. The first failure ends the run and is returned as an error text,
 * and the target stays as far as it got. The two static checks reuse the same gates, so a caller
 * can rule out a base or a patch before anything is copied.
 */
#include "packages/ApplicationPackagePatcher.h"

#include "feeds/FeedJson.h"
#include "foundation/FileUtils.h"
#include "foundation/OwnModes.h"
#include "foundation/Processes.h"
#include "packages/ApplicationHandler.h"
#include "packages/ApplicationPackageVerifier.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// Selects which stop word list a filter reads; the numeric value also appears in the "Expression"
// log line, so 0 there means stdout and 1 stderr.
enum StopWordsStream {
    STDOUT = 0,
    STDERR = 1,
};

const QString PATCH_TYPE = QStringLiteral("ostrand_patch");

// Both applyPatch and isValidPatchItem ask here, so what is offered as a patch and what is carried
// out cannot drift apart. A new patch type has to be accepted in this place.
Result<void> resolvePatch(const RemotePatchItem& patch)
{
    const QString type = FeedJson::readString(patch.toJson(), QStringLiteral("type"));
    if (type == PATCH_TYPE)
        return valueResult();
    return errorResult(QStringLiteral("Unsupported patch type: ") + type);
}

// The launcher lies in the installed build and must stay inside it, so a
// feed entry cannot point patch programs at an arbitrary file.
Result<QString> resolveJavaPath(const LocalFeedItem& item, const QString& applicationDirectory)
{
    const QJsonObject platform = FeedJson::readObject(item.toJson(false), QStringLiteral("ostrand_platform"));
    const QString javaPath = FeedJson::readString(platform, QStringLiteral("java_path"));
    // The canonical form resolves links and ".." parts, so the prefix test below compares real
    // locations. It is empty for a path that does not exist, which is why a missing launcher is
    // reported as lying outside the directory.
    const QString candidate = QFileInfo(applicationDirectory + QDir::separator() + javaPath).canonicalFilePath();
    if (javaPath.isEmpty())
        return errorResult("No JRE patch specified for feed item");
    const QString root = QFileInfo(applicationDirectory).canonicalFilePath();
    // The slash matters: with root "/apps/one", the path "/apps/one-old/bin/java" begins with the
    // root's text but not with "/apps/one/". The root itself is refused by the same test.
    if (root.isEmpty() || candidate.isEmpty() || !candidate.startsWith(root + QLatin1Char('/')))
        return errorResult("Patch failed. Resolved JRE path is outside application directory");
    // Existence is already settled by the canonical path, so this turns away a directory given as
    // the launcher.
    if (!QFileInfo(candidate).isFile())
        return errorResult("Patch failed. JRE not found");
    return valueResult(candidate);
}

// One output stream's line filter. The words are regular expressions joined
// into one pattern; a pattern that does not compile never reports a hit.
Processes::LineCallback stopWordsFilter(const RemotePatchItem& patch, StopWordsStream stream, bool& hit)
{
    const QJsonObject asserts = FeedJson::readObject(patch.toJson(), QStringLiteral("asserts"));
    const QJsonObject stopWords = FeedJson::readObject(asserts, QStringLiteral("stop_words"));
    const QString key = stream == STDOUT ? QStringLiteral("stdout") : QStringLiteral("stderr");
    const QStringList words = FeedJson::toStringListKeepingPlaces(FeedJson::readArray(stopWords, key));
    if (words.isEmpty())
        return [](const QString&) {};

    QStringList groups;
    // Parentheses keep each word a unit of its own in the alternation: "error" and "fail.*" become
    // "(error)|(fail.*)".
    for (const QString& word : words)
        groups.append(QLatin1Char('(') + word + QLatin1Char(')'));
    const QString pattern = groups.join(QLatin1Char('|'));
    qDebug() << "Expression " << static_cast<int>(stream) << pattern;
    const QRegularExpression expression(pattern, QRegularExpression::CaseInsensitiveOption);
    if (!expression.isValid())
        return [](const QString&) {};
    // The expression is copied into the callback, but the flag is held by reference, so the
    // caller's variable must outlive every call of the filter. The flag is only ever raised here,
    // which lets the filters of both streams share one.
    return [expression, &hit](const QString& line) {
        if (!expression.match(line).hasMatch())
            return;
        hit = true;
        qWarning() << "Detected stopword in patcher process output:" << line;
    };
}

// Every listed file is tested, so the log names all that went wrong. The
// names come from the feed and stay inside the patched directory.
Result<void> verifyPatchedFiles(const RemotePatchItem& patch, const QString& applicationDirectory)
{
    const QJsonObject asserts = FeedJson::readObject(patch.toJson(), QStringLiteral("asserts"));
    bool failed = false;
    for (const QJsonValue element : FeedJson::readArray(asserts, QStringLiteral("checksums"))) {
        const QJsonObject description = FeedJson::toObject(element);
        const QString file = FeedJson::readString(description, QStringLiteral("file"));
        // An entry that names no file has nothing to check and does not count as a failure.
        if (file.isEmpty())
            continue;
        const Result<QString> path = getPathUnderRootDirectory(applicationDirectory, file);
        if (!path.ok) {
            qWarning() << "File " << file << " is outside the patched directory. " << path.error;
            failed = true;
            continue;
        }
        if (!QFileInfo(path.value).isFile()) {
            qWarning() << "File " << path.value << " is not found";
            failed = true;
        }
        const Result<void> verified = ApplicationPackageVerifier::verify(description, path.value);
        if (!verified.ok) {
            qWarning() << "File " << path.value << " checksum error " << verified.error;
            failed = true;
        }
    }
    if (failed)
        return errorResult("Checksum verification failed. Patcher likely failed.");
    return valueResult();
}

bool isSameLocation(const QString& a, const QString& b)
{
    // The text comparison settles paths that differ only in form, such as "/a/b/" and "/a/./b";
    // the canonical one catches links to the same folder. A missing path has an empty canonical
    // form, so a target not yet created still differs from a base that exists.
    return QDir::cleanPath(a) == QDir::cleanPath(b) || QFileInfo(a).canonicalFilePath() == QFileInfo(b).canonicalFilePath();
}

struct PatchProgram {
    QString program; // empty when nothing was found
    QString workingDirectory;
};

// A patch program runs from an absolute path, from the search path (a bare
// name), or from inside the build being patched (a relative path); never from
// whatever the program's own current directory holds.
PatchProgram resolveProgram(const QString& first, const QString& targetApplicationPath)
{
    // An empty program field is how every branch reports failure; applyPatch tests it before
    // starting anything.
    if (first.isEmpty())
        return { QString(), targetApplicationPath };
    if (QDir::isAbsolutePath(first)) {
        const QFileInfo info(first);
        // A program given by path runs in its own folder, while one found on the search path runs
        // in the build being patched.
        return { info.isFile() ? info.absoluteFilePath() : QString(), info.absolutePath() };
    }
    if (!first.contains(QLatin1Char('/')))
        return { QStandardPaths::findExecutable(first), targetApplicationPath };
    const Result<QString> inside = getPathUnderRootDirectory(targetApplicationPath, first);
    if (!inside.ok) {
        qWarning() << "Patch program is outside the patched directory:" << inside.error;
        return { QString(), targetApplicationPath };
    }
    const QFileInfo info(inside.value);
    // For the name "bin/tool" and the build "/apps/new", the program is "/apps/new/bin/tool" and
    // it runs in "/apps/new/bin".
    return { info.isFile() ? inside.value : QString(), info.absolutePath() };
}

} // namespace

// The item, the patch list and the handler list are copied into constant members, but the handlers
// themselves are plain pointers that are not deleted here, so they must outlive this object.
ApplicationPackagePatcher::ApplicationPackagePatcher(const LocalFeedItem& baseItem, const QList<QPair<RemotePatchItem, QString>>& patches,
    const QString& targetDirectory, const QList<ApplicationHandler*>& handlers)
    : m_baseItem(baseItem)
    , m_patches(patches)
    , m_targetDirectory(targetDirectory)
    , m_handlers(handlers)
{
}

Result<void> ApplicationPackagePatcher::execute()
{
    qDebug() << "Using " << m_baseItem << "as base";
    // This has to come before copyBaseImage, whose first step deletes the target: with both paths
    // the same, the installed base would be wiped.
    if (isSameLocation(m_targetDirectory, m_baseItem.getInstallDir()))
        return errorResult("Cannot patch into existing feed item!");

    const Result<void> copied = copyBaseImage(m_baseItem.getInstallDir(), m_targetDirectory);
    if (!copied.ok)
        return copied;

    QStringList planned;
    for (const auto& patch : m_patches) {
        QString text;
        QDebug(&text) << patch.first << patch.second;
        planned.append(text);
    }
    qDebug() << "Installing " << planned << "into" << m_targetDirectory;
    // Order is part of the input: a patch expects the files its predecessor produced, so the loop
    // stops at the first failure instead of trying the rest.
    for (const auto& patch : m_patches) {
        const Result<void> applied = applyPatch(patch.first, patch.second);
        if (!applied.ok)
            return applied;
    }
    return valueResult();
}

// Replaces the target with a copy of the base in steps that leave nothing under the target's name
// until the copy is complete and unmarked: delete the old target, copy to a hidden sibling, drop
// the marker, rename, then let the handlers clean up.
Result<void> ApplicationPackagePatcher::copyBaseImage(const QString& from, const QString& to)
{
    // The old target has to go first, because the rename below cannot replace a folder that still
    // holds files.
    const Result<void> removed = removeDirectoryRecursive(to);
    if (!removed.ok) {
        qWarning() << "Failed to clean " << to;
        return removed;
    }
    const QFileInfo target(to);
    // The parent folder must exist before the copy, which is made directly inside it.
    OwnModes::makeFolders(target.absolutePath());
    // The base build's marker must never reach the target: a copy killed
    // midway would pass for an installed build (partial, or the base twice).
    const QString copy = target.absolutePath() + QLatin1Char('/') + copyInProgressPrefix() + target.fileName();
    const Result<void> leftover = removeDirectoryRecursive(copy);
    if (!leftover.ok)
        return leftover;
    const Result<void> copied = copyRecursively(from, copy);
    if (!copied.ok) {
        // A leftover copy is removed before the next one starts.
        (void)removeDirectoryRecursive(copy);
        // The reader of the message knows the target and not the temporary folder, so the hidden
        // path is swapped for the target's.
        return errorResult(QString(copied.error).replace(copy, to));
    }
    const Result<void> unmarked = removeDirectoryRecursive(LocalFeedItem::getFeedItemFile(copy));
    if (!unmarked.ok)
        return unmarked;
    if (::rename(QFile::encodeName(copy).constData(), QFile::encodeName(to).constData()) != 0) {
        // The reason is read before the clean-up, whose own system calls may overwrite errno.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        // A leftover copy is removed before the next one starts.
        (void)removeDirectoryRecursive(copy);
        return errorResult(QStringLiteral("Failed to move from ") + copy + QStringLiteral(" to ") + to + QStringLiteral(". ") + reason);
    }

    // Handlers get the final path, so they run after the rename. Their failures are logged and do
    // not stop the patching.
    for (ApplicationHandler* handler : m_handlers) {
        const Result<void> cleaned = handler->cleanupBaseImageBeforePatch(to);
        if (!cleaned.ok)
            qDebug() << "Clean-up of the copied build reported:" << cleaned.error;
    }
    return valueResult();
}

QString ApplicationPackagePatcher::copyInProgressPrefix() { return QStringLiteral(".copy-in-progress-"); }

// Applies one patch to the copy in the target directory. The steps run from cheap checks to the
// external process, and success needs all of them: a clean run of the program, no stop word seen,
// and matching checksums.
Result<void> ApplicationPackagePatcher::applyPatch(const RemotePatchItem& patch, const QString& patchFile)
{
    qDebug() << "Patching with " << patch;
    const Result<void> supported = resolvePatch(patch);
    if (!supported.ok) {
        qWarning() << "Unsupported patch " << patch;
        return supported;
    }

    // The application may sit below the install folder, and the copy keeps that layout. With the
    // base at "/apps/1", its application at "/apps/1/Contents" and the target "/apps/2", the
    // relative path is "Contents" and the patched one "/apps/2/Contents".
    const QString relativeApplicationPath = QDir(m_baseItem.getInstallDir()).relativeFilePath(m_baseItem.getApplicationDir());
    qDebug() << "Relative app path" << relativeApplicationPath;
    const QString targetApplicationPath = QDir(m_targetDirectory).filePath(relativeApplicationPath);
    qDebug() << "Target app path" << targetApplicationPath;

    // The launcher is taken from the base build and not from the copy, so a patch never rewrites
    // the runtime that is executing it, and each patch of a chain uses the same one.
    const Result<QString> javaPath = resolveJavaPath(m_baseItem, m_baseItem.getApplicationDir());
    if (!javaPath.ok) {
        qWarning() << "Java not found from " << m_baseItem << javaPath.error;
        return errorResult(javaPath.error);
    }

    const QString javaValue = QDir::toNativeSeparators(QFileInfo(javaPath.value).canonicalFilePath());
    const QString patchFileValue = QDir::toNativeSeparators(QFileInfo(patchFile).canonicalFilePath());
    const QString installDirectoryValue = QDir::toNativeSeparators(QFileInfo(targetApplicationPath).canonicalFilePath());
    QStringList command;
    for (const QJsonValue element : FeedJson::readArray(patch.toJson(), QStringLiteral("command"))) {
        // Placeholders are replaced inside an argument as well as when they are the whole of it.
        // Each array element stays one argument, so a path with spaces is not split.
        QString text = FeedJson::toString(element);
        text.replace(QStringLiteral("%JAVA_PATH%"), javaValue);
        text.replace(QStringLiteral("%PATCH_FILE%"), patchFileValue);
        text.replace(QStringLiteral("%INSTALL_DIRECTORY%"), installDirectoryValue);
        command.append(text);
    }
    // Must precede takeFirst below, which may not be called on an empty list.
    if (command.isEmpty()) {
        qWarning() << "Failed to read patch command form JSON";
        return errorResult("Failed to read patch command form JSON");
    }

    // Taking the first element off leaves just the arguments in the command list.
    const PatchProgram program = resolveProgram(command.takeFirst(), targetApplicationPath);
    if (program.program.isEmpty()) {
        const QString error = QStringLiteral("File is not found: ");
        qWarning() << "Failed to apply " << patch << ". " << error;
        return errorResult(QStringLiteral("Failed to apply patch. ") + error);
    }

    // Declared before the filters because both keep a reference to it; it is read only once the
    // process call has returned.
    bool stopWordSeen = false;
    const Processes::LineCallback stderrFilter = stopWordsFilter(patch, STDERR, stopWordSeen);
    const Processes::LineCallback stdoutFilter = stopWordsFilter(patch, STDOUT, stopWordSeen);
    const Result<void> run = Processes::executeProcessAndWait(
        program.program, command, program.workingDirectory, -1, stdoutFilter, stderrFilter, Processes::GROUP_ENDS_WITH_PROGRAM);
    if (!run.ok) {
        qWarning() << "Failed to apply " << patch << ". " << run.error;
        return errorResult(QStringLiteral("Failed to apply patch. ") + run.error);
    }
    qDebug() << "Patch " << patch << " application process finished";
    // The program may report success and still have printed a stop word, so this is checked even
    // after a good run.
    if (stopWordSeen)
        return errorResult("Patch process failed with a stop word");
    return verifyPatchedFiles(patch, targetApplicationPath);
}

bool ApplicationPackagePatcher::isValidBaseItem(const LocalFeedItem& item) { return resolveJavaPath(item, item.getApplicationDir()).ok; }

bool ApplicationPackagePatcher::isValidPatchItem(const RemotePatchItem& patch) { return resolvePatch(patch).ok; }
