#pragma once

#include "feeds/RemoteFeedItem.h"
#include "foundation/Result.h"
#include "packages/InstallPatchSequence.h"
#include "packages/InstallResult.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class ActionProgress;
class ApplicationHandler;
class DownloadSession;
class SettingsManager;
class StreamedDigests;

// Installs one feed entry into one build directory: keeps a build that is
// already there with the same id, or builds it from an installed base by a
// patch chain (falling back to the full package once), or downloads, verifies
// and unpacks the full package. The ".feed" marker is written last and only
// after all of that succeeded, so a directory without a marker is never an
// installed build. Made for one run on the installing worker thread.
class ApplicationInstallerAction {
public:
    enum PatchInstallOutcome {
        PATCH_NOT_APPLIED = 0,
        PATCH_APPLIED = 1,
    };

    ApplicationInstallerAction(const RemoteFeedItem& item, const std::optional<InstallPatchSequence>& patches,
        const QString& installDirectory, const QString& markerFile, ActionProgress* progress, SettingsManager* settings,
        const QList<ApplicationHandler*>& handlers);

    InstallResult start();

private:
    InstallResult doFetchAndInstall();
    Result<void> fullInstall();
    Result<PatchInstallOutcome> patchInstall(const InstallPatchSequence& sequence);
    Result<void> prepareTargetDirectory();
    // The message of a failed preparation.
    QString preparationFailure(const QString& error) const;
    // A sentence saying that the install location cannot be written and
    // where to choose another, when that is why a folder could not be made.
    std::optional<QString> unwritableInstallLocation() const;
    // A sentence saying that the temporary folder has no room for the
    // package (size bytes, of which `file` holds some already).
    std::optional<QString> temporaryFolderTooSmall(const QString& file, qint64 size) const;
    QString getProgressTitle(const QString& stage) const;
    // Build directories of the channel that an interrupted install left
    // without any marker.
    void removeUnfinishedBuilds() const;
    // The build directory this run made and then failed to fill, and its
    // channel directory when nothing else is left in it.
    void removeFailedBuild() const;
    // Downloads one file of the feed and checks it; the error text is the
    // one the install reports.
    // Downloads and verifies; the digests are taken while the file is
    // written, for the verification to use instead of reading it again.
    Result<void> fetchFile(DownloadSession& session, const QString& url, const QString& file, qint64 size, StreamedDigests& digests,
        const std::function<Result<void>()>& verify) const;

    const RemoteFeedItem m_item;
    const std::optional<InstallPatchSequence> m_patches;
    ActionProgress* const m_progress;
    SettingsManager* const m_settings;
    const QList<ApplicationHandler*> m_handlers;
    const QString m_installDirectory;
    const QString m_markerFile;
    bool m_targetPrepared = false;
    bool m_locationUnwritable = false;
};
