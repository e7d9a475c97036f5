/*
 * Turns a feed entry into a filled build directory plus the marker that makes it count as
 * installed. start() lets doFetchAndInstall() clear leftovers, judge an existing marker, wipe the
 * target and fill it, through patchInstall() when a patch sequence was given and through
 * fullInstall() otherwise or as the fallback. Both download into a temporary directory of their
 * own and have fetchFile() check each file before the build directory is filled. start() then
 * writes the marker, or removes the directory after a failure, for which m_targetPrepared tells it
 * whether this run made one.
 */
#include "packages/ApplicationInstallerAction.h"

#include "foundation/ActionProgress.h"
#include "foundation/DownloadSession.h"
#include "foundation/FileUtils.h"
#include "foundation/JsonEditor.h"
#include "foundation/NetworkLogRedaction.h"
#include "foundation/OwnModes.h"
#include "foundation/ProgramTemporaryDir.h"
#include "inventory/LocalFeedItem.h"
#include "packages/ApplicationPackageExtractor.h"
#include "packages/ApplicationPackagePatcher.h"
#include "packages/ApplicationPackageVerifier.h"
#include "packages/BuildFiles.h"
#include "packages/InstallLeftovers.h"
#include "packages/PackageName.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>
#include <cstring>
#include <limits>
#include <unistd.h>

namespace {

const QString DOWNLOADING = QStringLiteral("downloading\u2026");
const QString INSTALLING = QStringLiteral("installing\u2026");

// The marker holds the entry as the feed gave it; the in-memory keys that
// say where a build lies are the scan's to add.
QJsonObject markerContent(const RemoteFeedItem& item)
{
    QJsonObject object = item.toJson(false);
    // keys() returns a list of its own, so entries can be removed from the object while the loop
    // runs.
    for (const QString& key : object.keys()) {
        if (key.startsWith(QLatin1String("system-")))
            object.remove(key);
    }
    return object;
}

// The caller keeps the directory object on its own stack until it has finished with the files in
// it; the returned path is plain text and does not hold the directory.
Result<QString> makeTemporaryDirectory(ProgramTemporaryDir& directory)
{
    if (!directory.isValid())
        return errorResult(QStringLiteral("Unable to create a temporary directory: ") + directory.errorString());
    return valueResult(directory.path());
}

} // namespace

ApplicationInstallerAction::ApplicationInstallerAction(const RemoteFeedItem& item, const std::optional<InstallPatchSequence>& patches,
    const QString& installDirectory, const QString& markerFile, ActionProgress* progress, SettingsManager* settings,
    const QList<ApplicationHandler*>& handlers)
    : m_item(item)
    , m_patches(patches)
    , m_progress(progress)
    , m_settings(settings)
    , m_handlers(handlers)
    , m_installDirectory(installDirectory)
    , m_markerFile(markerFile)
{
}

InstallResult ApplicationInstallerAction::start()
{
    const InstallResult result = doFetchAndInstall();
    // A failure before the target was wiped, such as an unreadable marker, leaves m_targetPrepared
    // false, and whatever already lay in the directory stays.
    if (result.getDetails() == InstallOutcome::FAILED && m_targetPrepared)
        removeFailedBuild();
    // This relies on the numeric order of InstallOutcome: a value above INSTALLED ends here with
    // no marker written. ALREADY_PRESENT passes on, so the marker of a kept build is rewritten
    // with the current feed entry.
    if (result.getDetails() > InstallOutcome::INSTALLED || !result.isComplete())
        return result;

    // The atomic write would replace a link's target, wherever it points:
    // the marker is always a file of its own.
    if (QFileInfo(m_markerFile).isSymLink() && !QFile::remove(m_markerFile)) {
        // The outcome and patch details stay as they were, since the build itself is in place; the
        // error text and the final false report that its marker is not.
        return InstallResult(result.getDetails(),
            QStringLiteral("Unable to create feed file: ") + m_markerFile + QStringLiteral(". A link is in its place"),
            result.getPatchDetails(), false);
    }
    const Result<void> written = JsonEditor::saveJsonFile(m_markerFile, markerContent(m_item));
    if (!written.ok) {
        return InstallResult(result.getDetails(),
            QStringLiteral("Unable to create feed file: ") + m_markerFile + QStringLiteral(". ") + written.error, result.getPatchDetails(),
            false);
    }
    qInfo() << "Application" << m_item << ". Installed to " << m_installDirectory << ". " << m_item.toDebugString();
    return result;
}

// Decides between keeping, patching and downloading. An existing marker can end the method early;
// past that point the directory is wiped, so the later returns leave either a filled build or one
// that start() has to remove. The marker itself is not written here.
InstallResult ApplicationInstallerAction::doFetchAndInstall()
{
    // What killed installs left: downloads in the temporary location, and
    // builds or copies without a marker in this channel.
    ProgramTemporaryDir::removeStale();
    removeUnfinishedBuilds();

    if (QFileInfo::exists(m_markerFile)) {
        const Result<QJsonObject> marker = JsonEditor::loadJsonFile(m_markerFile);
        if (!marker.ok) {
            qWarning() << "Invalid marker file: " << m_markerFile;
            // Returning before prepareTargetDirectory() keeps the existing directory and its
            // broken marker as they are.
            return InstallResult(
                InstallOutcome::FAILED, QStringLiteral("Invalid marker file. Failed to complete install"), PatchOutcome::NOT_PATCHED, true);
        }
        const RemoteFeedItem existing(marker.value);
        // A marker with another id does not stop the install: control falls through and the
        // directory is wiped for the new entry.
        if (existing.isEqualByID(m_item)) {
            if (ApplicationPackageVerifier::isSameBySignature(existing, m_item)) {
                qInfo() << "Application is already here. Updating feed item";
                return InstallResult(InstallOutcome::ALREADY_PRESENT, QString(), PatchOutcome::NOT_PATCHED, true);
            }
            // The id matches but the signature differs. With patches at hand the build is wiped
            // and made again below; with none, or an empty sequence, the files are kept and just
            // the marker is renewed.
            if (m_patches.has_value() && !m_patches->getPatches().isEmpty()) {
                qCritical() << "Removing invalid application: " << m_installDirectory;
            } else {
                qWarning() << "Application is already here, but with a wrong checksum. Subsequent patch updates may fail. "
                              "Updating feed item";
                return InstallResult(InstallOutcome::ALREADY_PRESENT, QString(), PatchOutcome::NOT_PATCHED, true);
            }
        }
    }

    const Result<void> prepared = prepareTargetDirectory();
    if (!prepared.ok) {
        qWarning() << "Failed to prepare Directory. " << prepared.error;
        return InstallResult(InstallOutcome::FAILED, preparationFailure(prepared.error), PatchOutcome::NOT_PATCHED, true);
    }

    PatchOutcome patchOutcome = PatchOutcome::NOT_PATCHED;
    if (m_patches.has_value()) {
        // Three endings: an error result stops the install with no fallback, PATCH_APPLIED
        // finishes it, and PATCH_NOT_APPLIED goes on to the full package.
        const Result<PatchInstallOutcome> patched = patchInstall(*m_patches);
        if (!patched.ok) {
            qCritical() << "Failed to apply patches." << patched.error << *m_patches;
            return InstallResult(InstallOutcome::FAILED, patched.error, PatchOutcome::PATCH_FAILED, true);
        }
        if (patched.value == PATCH_APPLIED)
            return InstallResult(InstallOutcome::INSTALLED, QString(), PatchOutcome::PATCHED, true);

        // One fallback to the full package, over a directory wiped again.
        qCritical() << "Failed to apply patches. Will try full install...";
        const Result<void> preparedAgain = prepareTargetDirectory();
        if (!preparedAgain.ok) {
            qWarning() << "Failed to prepare Directory. " << preparedAgain.error;
            return InstallResult(InstallOutcome::FAILED, preparationFailure(preparedAgain.error), PatchOutcome::NOT_PATCHED, true);
        }
        // Carried into the result of fullInstall() whether it succeeds or fails, so the caller can
        // tell that a patch was tried first.
        patchOutcome = PatchOutcome::PATCH_FALLBACK;
    }

    const Result<void> installed = fullInstall();
    if (!installed.ok)
        return InstallResult(InstallOutcome::FAILED, installed.error, patchOutcome, true);
    return InstallResult(InstallOutcome::INSTALLED, QString(), patchOutcome, true);
}

Result<void> ApplicationInstallerAction::prepareTargetDirectory()
{
    // The marker goes first: a removal stopped halfway must not leave a
    // partial build that still passes for an installed one.
    const Result<void> unmarked = removeDirectoryRecursive(LocalFeedItem::getFeedItemFile(m_installDirectory));
    // The directory is touched only when the marker is gone. If the marker cannot be removed, its
    // error is passed on and the build stays whole.
    const Result<void> removed = unmarked.ok ? removeDirectoryRecursive(m_installDirectory) : unmarked;
    if (!removed.ok) {
        qInfo() << "Unable to delete version folder: " << m_installDirectory << removed.error;
        return errorResult(QStringLiteral("Unable to delete version folder: ") + m_installDirectory);
    }
    OwnModes::makeFolders(m_installDirectory);
    // The check looks at the disk rather than at a result of makeFolders(), so a directory counts
    // as made only if it is really there.
    if (!QFileInfo(m_installDirectory).isDir()) {
        qInfo() << "Unable to create version folder: " << m_installDirectory;
        const std::optional<QString> unwritable = unwritableInstallLocation();
        if (unwritable.has_value()) {
            m_locationUnwritable = true;
            return errorResult(*unwritable);
        }
        return errorResult(QStringLiteral("Unable to create version folder: ") + m_installDirectory);
    }
    // Never set back to false: if the second preparation, after a failed patch, goes wrong,
    // start() still cleans up what this run made.
    m_targetPrepared = true;
    return valueResult();
}

QString ApplicationInstallerAction::preparationFailure(const QString& error) const
{
    // That sentence says all there is, and what to do.
    if (m_locationUnwritable)
        return error;
    return QStringLiteral("Failed to prepare Directory. ") + error;
}

std::optional<QString> ApplicationInstallerAction::unwritableInstallLocation() const
{
    // <location>/apps/<type>/<channel>/<build>
    QString location = QFileInfo(m_installDirectory).absoluteFilePath();
    // Four steps up from the build. For /data/apps/T/C/B they give /data/apps/T/C, /data/apps/T,
    // /data/apps and then /data, which is the location named in the message.
    for (int level = 0; level < 4; ++level)
        location = QFileInfo(location).absolutePath();
    // The nearest folder that exists is the one that refused the new ones.
    QString existing = QFileInfo(m_installDirectory).absolutePath();
    // The root is its own parent, so the second test ends the loop there even when no folder on
    // the way exists.
    while (!QFileInfo(existing).isDir() && QFileInfo(existing).absolutePath() != existing)
        existing = QFileInfo(existing).absolutePath();
    // Making an entry in a folder takes both write and search permission. When both are granted
    // the cause lies elsewhere, and the caller falls back to its general message.
    if (::access(QFile::encodeName(existing).constData(), W_OK | X_OK) == 0)
        return std::nullopt;
    // errno still holds the reason access() gave; another system or library call placed before
    // this line could overwrite it.
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    return QStringLiteral("The install location %1 cannot be written (%2). Choose another one in Settings, under Install location.")
        .arg(location, reason);
}

std::optional<QString> ApplicationInstallerAction::temporaryFolderTooSmall(const QString& file, qint64 size) const
{
    const QString folder = QDir::tempPath();
    const QStorageInfo volume(folder);
    // A file that does not exist yet has size 0, so before the download the whole package is
    // needed. With a size of 500, 200 already written and 250 free, 300 are needed and the
    // sentence is returned; with 300 free it is not.
    const qint64 needed = size - QFileInfo(file).size();
    // A size of zero or less means there is nothing to compare with, and an invalid volume has no
    // usable figure; neither blocks the download.
    if (size <= 0 || !volume.isValid() || volume.bytesAvailable() >= needed)
        return std::nullopt;
    return QStringLiteral("Not enough free space for the download of %1: it needs %2, more than the %3 free in the temporary folder %4")
        .arg(PackageName::of(m_item), humanFileSize(needed, 1), humanFileSize(volume.bytesAvailable(), 1), folder);
}

Result<void> ApplicationInstallerAction::fetchFile(DownloadSession& session, const QString& url, const QString& file, qint64 size,
    StreamedDigests& digests, const std::function<Result<void>()>& verify) const
{
    qDebug().noquote() << "Creating download action for url" << NetworkLogRedaction::redactUrlText(url);
    // The callback hands each piece to the digests with its position in the file. It captures them
    // by reference, so they must outlive this call; both callers hold them in a local variable.
    const Result<void> downloaded = session.getFile(
        url, file, size, m_progress, [&digests](qint64 position, const QByteArray& bytes) { digests.add(position, bytes); });
    if (!downloaded.ok) {
        // A cancelled download also comes back as a failure, so the progress object is asked first
        // to give it a message of its own.
        if (m_progress->isCancelled())
            return errorResult("Download cancelled");
        return errorResult(QStringLiteral("Download error: ") + downloaded.error);
    }
    // Sealing comes after the last byte and before verify(), which the callers bind to these same
    // digests.
    digests.seal(file);
    const Result<void> verified = verify();
    if (!verified.ok)
        return errorResult(QStringLiteral("Verification error: ") + verified.error);
    return valueResult();
}

// Checks the free space, downloads and verifies the package, then unpacks it into the directory
// that prepareTargetDirectory() left empty. The temporary directory is declared outside the
// download block because the extraction still reads the package from it.
Result<void> ApplicationInstallerAction::fullInstall()
{
    ProgramTemporaryDir temporary;
    const Result<QString> temporaryPath = makeTemporaryDirectory(temporary);
    if (!temporaryPath.ok) {
        qWarning() << "Download failed. " << temporaryPath.error;
        return errorResult(QStringLiteral("Download failed. ") + temporaryPath.error);
    }
    const QString packageFile = temporaryPath.value + QDir::separator() + QStringLiteral("download.temp");
    // Sentences name the package; its place in the temporary folder is gone when they are read.
    const QString package = PackageName::of(m_item);
    // Asked before any byte is fetched, so a package that cannot fit fails at once with a clear
    // sentence instead of midway through the download.
    const std::optional<QString> roomless = temporaryFolderTooSmall(packageFile, m_item.getDownloadSize());
    if (roomless.has_value()) {
        qWarning().noquote() << "Download failed." << *roomless;
        return errorResult(QStringLiteral("Download failed. ") + *roomless);
    }

    m_progress->reset(ActionProgress::NORMAL, m_item.getDownloadSize());
    m_progress->update(getProgressTitle(DOWNLOADING), true);
    {
        DownloadSession session(m_settings);
        qInfo() << "ApplicationInstallerAction"
                << ": will install application " << m_item;
        const std::unique_ptr<StreamedDigests> digests = ApplicationPackageVerifier::streamedDigestsFor(m_item);
        const Result<void> fetched = fetchFile(session, m_item.getDownloadUrl(), packageFile, m_item.getDownloadSize(), *digests,
            [&] { return ApplicationPackageVerifier::verify(m_item, packageFile, digests.get()); });
        if (!fetched.ok) {
            qWarning() << "Download failed. " << fetched.error;
            // Asked again with the partial file counted, because the space may have run out during
            // the download. If it did, that sentence replaces the plain download error; otherwise
            // the error is kept, with the path swapped for the package name.
            const std::optional<QString> filled = temporaryFolderTooSmall(packageFile, m_item.getDownloadSize());
            return errorResult(QStringLiteral("Download failed. ") + filled.value_or(QString(fetched.error).replace(packageFile, package)));
        }
    }

    m_progress->reset(ActionProgress::INDETERMINATE, 1);
    m_progress->update(getProgressTitle(INSTALLING), false);
    const Result<void> extracted = ApplicationPackageExtractor(m_item, packageFile, m_installDirectory).extract();
    if (!extracted.ok) {
        qWarning() << "Failed to extract package. " << extracted.error;
        return errorResult(QStringLiteral("Failed to extract package. ") + QString(extracted.error).replace(packageFile, package));
    }
    qInfo() << "Application" << m_item << ". Extracted to " << m_installDirectory << ". " << m_item.toDebugString();
    return valueResult();
}

// Downloads and checks the whole chain before the patcher runs, so a missing patch costs no work
// on the build directory. Most failures come back as the value PATCH_NOT_APPLIED, which lets the
// caller try the full package; an error result, given by the cancel check between downloads, ends
// the install.
Result<ApplicationInstallerAction::PatchInstallOutcome> ApplicationInstallerAction::patchInstall(const InstallPatchSequence& sequence)
{
    DownloadSession session(m_settings);
    ProgramTemporaryDir temporary;
    const Result<QString> temporaryPath = makeTemporaryDirectory(temporary);
    if (!temporaryPath.ok) {
        qWarning() << "Patches not downloaded. " << temporaryPath.error;
        return valueResult(PATCH_NOT_APPLIED);
    }

    const QList<RemotePatchItem> patches = sequence.getPatches();
    qint64 total = 0;
    for (const RemotePatchItem& patch : patches) {
        const qint64 size = qMax<qint64>(0, patch.getDownloadSize());
        // The sum stops at the largest qint64 instead of overflowing. With a total of 10 and a
        // next size of max - 5, the size exceeds max - 10, so the total becomes max. Negative
        // sizes were counted as 0 above.
        total = size > std::numeric_limits<qint64>::max() - total ? std::numeric_limits<qint64>::max() : total + size;
    }
    m_progress->reset(ActionProgress::NORMAL, total);
    m_progress->update(getProgressTitle(DOWNLOADING), true);

    QList<QPair<RemotePatchItem, QString>> downloaded;
    for (int index = 0; index < patches.size(); ++index) {
        const RemotePatchItem& patch = patches[index];
        if (m_progress->isCancelled())
            return errorResult("Canceled");
        // The number keeps the files of one chain apart in the shared temporary directory: index 0
        // is stored as download.temp-patch1.
        const QString patchFile
            = temporaryPath.value + QDir::separator() + QStringLiteral("download.temp-patch") + QString::number(index + 1);
        qDebug() << "Downloading " << patch;
        qInfo() << "ApplicationInstallerAction"
                << ": will install application " << patch;
        const std::unique_ptr<StreamedDigests> digests = ApplicationPackageVerifier::streamedDigestsFor(patch);
        const Result<void> fetched = fetchFile(session, patch.getDownloadUrl(), patchFile, patch.getDownloadSize(), *digests,
            [&] { return ApplicationPackageVerifier::verify(patch, patchFile, digests.get()); });
        if (!fetched.ok) {
            qWarning() << "Downloading " << patch << " failed" << fetched.error;
            return valueResult(PATCH_NOT_APPLIED);
        }
        // Appended in the order of the sequence, so the patcher receives each patch with its file
        // in chain order.
        downloaded.append({ patch, patchFile });
    }

    qInfo() << "All patches were downloaded";
    m_progress->reset(ActionProgress::INDETERMINATE, 1);
    m_progress->update(getProgressTitle(INSTALLING), false);
    const Result<void> applied = ApplicationPackagePatcher(sequence.getBaseItem(), downloaded, m_installDirectory, m_handlers).execute();
    if (!applied.ok) {
        qCritical() << "Failed to apply patch. " << applied.error;
        // The patcher may have left the target half filled; the caller wipes it again before the
        // full install.
        return valueResult(PATCH_NOT_APPLIED);
    }
    return valueResult(PATCH_APPLIED);
}

QString ApplicationInstallerAction::getProgressTitle(const QString& stage) const
{
    return QStringLiteral("%1 %2 %3").arg(m_item.getPresentableFullName(), m_item.getPresentableVersion(), stage);
}

void ApplicationInstallerAction::removeUnfinishedBuilds() const
{
    // Only ever inside an install tree: <root>/apps/<type>/<channel>/<build>.
    const QFileInfo install(m_installDirectory);
    // For /data/apps/T/C/B the channel is /data/apps/T/C and the type directory /data/apps/T,
    // whose parent must be named "apps". A relative or empty path, or a channel that does not
    // exist yet, ends the method with nothing removed.
    const QDir channel = install.absoluteDir();
    const QString typeDirectory = QFileInfo(channel.absolutePath()).absolutePath();
    if (m_installDirectory.isEmpty() || !install.isAbsolute() || !channel.exists()
        || QFileInfo(typeDirectory).absoluteDir().dirName() != QLatin1String("apps"))
        return;
    // The outcome is not looked at: leftovers that cannot be removed do not hold up the install.
    InstallLeftovers::Outcome outcome;
    (void)InstallLeftovers::removeFromChannel(channel.absolutePath(), outcome);
}

// Called by start() after a failure, and only once this run had prepared the directory. Its own
// failures are logged and not returned, so the install still reports the error that caused it.
void ApplicationInstallerAction::removeFailedBuild() const
{
    // Only a directory without a marker: prepareTargetDirectory removed the
    // marker first, and nothing wrote one since.
    if (QFileInfo::exists(m_markerFile) || QFileInfo(m_markerFile).isSymLink())
        return;
    qInfo() << "Removing the build folder of the failed install" << m_installDirectory;
    const Result<void> removed = BuildFiles::remove(m_installDirectory);
    if (!removed.ok) {
        qWarning() << "Unable to remove the build folder of the failed install" << removed.error;
        return;
    }
    // Fails by itself while the channel holds anything else (other builds, its
    // settings), the type's folder while it holds another channel, and the
    // tree's "apps" while it holds another tool: a first install that failed
    // (on a full disk, say) leaves no empty folders behind.
    const QString channel = QFileInfo(m_installDirectory).absolutePath();
    const QString type = QFileInfo(channel).absolutePath();
    const QString apps = QFileInfo(type).absolutePath();
    // The order is from the inside out, and each && stops the climb at the first folder that is
    // not empty. If C is removed but T still holds another channel, T and "apps" stay. The name
    // check keeps a topmost folder called anything else.
    if (QDir().rmdir(channel) && QDir().rmdir(type) && QFileInfo(apps).fileName() == QLatin1String("apps"))
        QDir().rmdir(apps);
}
