#pragma once

#include "feeds/RemotePatchItem.h"
#include "foundation/Result.h"
#include "inventory/LocalFeedItem.h"

#include <QList>
#include <QPair>
#include <QString>

class ApplicationHandler;

// Makes a new build out of an installed one: copies the installed base build
// into the new build's directory and runs each patch of a chain over the copy.
// A patch is applied by the program its feed entry names; its output is
// watched for stop words and the files it promises are verified afterwards.
// Made for one install on the installer's worker thread and dropped after.
class ApplicationPackagePatcher {
public:
    ApplicationPackagePatcher(const LocalFeedItem& baseItem, const QList<QPair<RemotePatchItem, QString>>& patches,
        const QString& targetDirectory, const QList<ApplicationHandler*>& handlers);

    Result<void> execute();
    Result<void> copyBaseImage(const QString& from, const QString& to);
    Result<void> applyPatch(const RemotePatchItem& patch, const QString& patchFile);

    // Whether the build's launcher can be offered to patch programs.
    static bool isValidBaseItem(const LocalFeedItem& item);
    // Whether the patch is of a kind this program applies.
    static bool isValidPatchItem(const RemotePatchItem& patch);
    // The copy of a base build is made in a hidden folder of this prefix
    // beside the target (a place the scan never lists) and takes the target's
    // name once the base's marker is gone from it. A folder of this prefix in
    // a channel is what a killed copy left.
    static QString copyInProgressPrefix();

private:
    const LocalFeedItem m_baseItem;
    const QList<QPair<RemotePatchItem, QString>> m_patches;
    const QString m_targetDirectory;
    const QList<ApplicationHandler*> m_handlers;
};
