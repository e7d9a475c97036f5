#pragma once

#include "feeds/RemoteFeedItem.h"
#include "feeds/RemotePatchItem.h"
#include "foundation/Result.h"

#include <QJsonObject>
#include <QString>

// Decides whether a file on disk is the file a feed describes: its size
// first, then every supported digest of its "checksums" list. Stateless, so
// any thread may verify any file.
class ApplicationPackageVerifier {
public:
    ApplicationPackageVerifier() = delete;

    // A downloaded full package: size and checksums of the entry's "package".
    static Result<void> verify(const RemoteFeedItem& item, const QString& path);
    // A downloaded patch file: size and checksums of the patch object.
    static Result<void> verify(const RemotePatchItem& patch, const QString& path);
    // Any file described by an object with its own "size" and "checksums".
    static Result<void> verify(const QJsonObject& description, const QString& path);

    // Whether the two entries' packages share one (algorithm, digest) pair,
    // compared exactly; reads no file.
    static bool isSameBySignature(const RemoteFeedItem& a, const RemoteFeedItem& b);
};
