/*
 * Runs libarchive's raw format over one file, so that only its decompression filter does any work.
 * The constructor cannot return an error, so it opens the file and its entry and keeps the text of
 * what failed; next() gives that text instead of data, or else hands on libarchive's own block
 * without copying it.
 */
#include "packages/CompressedFileStream.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

namespace {

constexpr size_t FILE_BLOCK_SIZE = 1 << 20;

QString archiveError(struct archive* archive)
{
    const char* text = archive_error_string(archive);
    return QStringLiteral("Failed to read the package: ") + QString::fromLocal8Bit(text ? text : "unknown error");
}

} // namespace

CompressedFileStream::CompressedFileStream(const QString& path)
    : m_archive(archive_read_new())
{
    archive_read_support_format_raw(m_archive);
    archive_read_support_filter_compress(m_archive);
    struct archive_entry* entry = nullptr;
    if (archive_read_open_filename(m_archive, QFile::encodeName(path).constData(), FILE_BLOCK_SIZE) != ARCHIVE_OK
        || archive_read_next_header(m_archive, &entry) != ARCHIVE_OK) {
        m_openError = archiveError(m_archive);
    } else if (archive_filter_code(m_archive, 0) == ARCHIVE_FILTER_NONE) {
        // The raw format takes bytes of any kind, so an uncompressed file would open and come
        // through unchanged. The filter code tells it apart.
        m_openError = QStringLiteral("Failed to read the package: it is not compressed");
    }
}

CompressedFileStream::~CompressedFileStream() { archive_read_free(m_archive); }

Result<BytePiece> CompressedFileStream::next()
{
    if (!m_openError.isEmpty())
        return errorResult(m_openError);
    if (m_ended)
        return valueResult(BytePiece());
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(m_archive, &block, &size, &offset);
    if (status == ARCHIVE_EOF) {
        m_ended = true;
        return valueResult(BytePiece());
    }
    // A warning still comes with a usable block, so only worse statuses end the reading.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
        return errorResult(archiveError(m_archive));
    return valueResult(BytePiece { static_cast<const char*>(block), size });
}
