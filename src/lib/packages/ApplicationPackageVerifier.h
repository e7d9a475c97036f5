#pragma once

#include "feeds/RemoteFeedItem.h"
#include "feeds/RemotePatchItem.h"
#include "foundation/Result.h"
#include "packages/StreamedDigests.h"

#include <QJsonObject>
#include <QString>

#include <memory>

// Decides whether a file on disk is the file a feed describes: its size
// first, then every supported digest of its "checksums" list. Stateless, so
// any thread may verify any file.
class ApplicationPackageVerifier {
public:
    ApplicationPackageVerifier() = delete;

    // With `streamed`, a digest it took of this very file while the file was
    // written stands in for reading the file; any other is read as ever.

    // A downloaded full package: size and checksums of the entry's "package".
    static Result<void> verify(const RemoteFeedItem& item, const QString& path, const StreamedDigests* streamed = nullptr);
    // A downloaded patch file: size and checksums of the patch object.
    static Result<void> verify(const RemotePatchItem& patch, const QString& path, const StreamedDigests* streamed = nullptr);
    // Any file described by an object with its own "size" and "checksums".
    static Result<void> verify(const QJsonObject& description, const QString& path);

    // The digests to take while downloading the package or the patch: those
    // of its checksums that verify would check.
    static std::unique_ptr<StreamedDigests> streamedDigestsFor(const RemoteFeedItem& item);
    static std::unique_ptr<StreamedDigests> streamedDigestsFor(const RemotePatchItem& patch);

    // Whether the two entries' packages share one (algorithm, digest) pair,
    // compared exactly; reads no file.
    static bool isSameBySignature(const RemoteFeedItem& a, const RemoteFeedItem& b);
};
