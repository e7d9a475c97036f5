#pragma once

#include "foundation/Result.h"
#include "packages/BytePiece.h"

#include <QByteArray>
#include <QString>

#include <zlib.h>

// Decompresses a gzip file piece by piece, members one after another as
// gzip does; trailing zero bytes end it like the end of the file.
class GzipFileStream {
public:
    explicit GzipFileStream(const QString& path);
    ~GzipFileStream();
    GzipFileStream(const GzipFileStream&) = delete;
    GzipFileStream& operator=(const GzipFileStream&) = delete;

    // Whether the file begins with the gzip magic bytes.
    static bool startsLikeGzip(const QString& path);

    // The next decompressed piece; an empty one at the end of the stream.
    Result<BytePiece> next();

private:
    Result<void> fillInput();
    Result<void> startNextMember();

    int m_file = -1;
    QString m_openError;
    z_stream m_stream {};
    bool m_streamReady = false;
    bool m_finished = false;
    bool m_memberEnded = false;
    bool m_fileEnded = false;
    QByteArray m_input;
    QByteArray m_output;
};
