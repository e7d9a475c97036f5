#pragma once

#include "foundation/Option.h"
#include "foundation/Result.h"
#include "install/BytePiece.h"
#include "install/PackageMember.h"

#include <QString>

#include <functional>

struct archive;

// Reads the member headers of a tar archive as typed entries, skipping their
// content, either from a plain tar stream handed over piece by piece or from a
// file in any compression the archive library knows.
class TarHeaderReader {
public:
    // Returns the next piece of the stream, an empty one at its end.
    using Source = std::function<Result<BytePiece>()>;

    explicit TarHeaderReader(Source source);
    explicit TarHeaderReader(const QString& compressedFile);
    ~TarHeaderReader();
    TarHeaderReader(const TarHeaderReader&) = delete;
    TarHeaderReader& operator=(const TarHeaderReader&) = delete;

    // The next member; none at the end of the archive.
    Result<Option<PackageMember>> next();

private:
    static long readPiece(struct archive* archive, void* self, const void** buffer);

    struct archive* m_archive;
    Source m_source;
    QString m_sourceError;
    QString m_openError;
};
