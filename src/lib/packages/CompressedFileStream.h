#pragma once

#include "foundation/Result.h"
#include "packages/BytePiece.h"

#include <QString>

struct archive;

// Decompresses a file in the older compressions that `tar -z` also reads
// (compress's .Z), piece by piece. A file in no such compression fails to
// open, as it does for gzip.
class CompressedFileStream {
public:
    explicit CompressedFileStream(const QString& path);
    ~CompressedFileStream();
    CompressedFileStream(const CompressedFileStream&) = delete;
    CompressedFileStream& operator=(const CompressedFileStream&) = delete;

    // The next decompressed piece; an empty one at the end of the stream.
    Result<BytePiece> next();

private:
    struct archive* m_archive;
    QString m_openError;
    bool m_ended = false;
};
