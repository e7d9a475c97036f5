/*
 * Walks a tar archive with libarchive and turns each header into a PackageMember. The constructors
 * open the archive at once but cannot return a failure, so they store its text and next() reports
 * it on every call. In the stream form libarchive pulls its bytes through readPiece, which asks
 * the source for them and keeps the source's own error text; that text wins over libarchive's
 * wherever both could be reported.
 */
#include "install/TarHeaderReader.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

namespace {

constexpr size_t FILE_BLOCK_SIZE = 1 << 20;

QChar memberType(struct archive_entry* entry)
{
    // A hard link is marked by its target and not by a file type of its own, so it must be tested
    // before the switch.
    if (archive_entry_hardlink(entry))
        return QLatin1Char('h');
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
        return QLatin1Char('-');
    case AE_IFDIR:
        return QLatin1Char('d');
    case AE_IFLNK:
        return QLatin1Char('l');
    case AE_IFCHR:
        return QLatin1Char('c');
    case AE_IFBLK:
        return QLatin1Char('b');
    case AE_IFIFO:
        return QLatin1Char('p');
    case AE_IFSOCK:
        return QLatin1Char('s');
    default:
        return QLatin1Char('?');
    }
}

// Names are bytes on disk; the text form is only for the messages and the
// checks, which compare ASCII parts.
QString decodedName(const char* local, const char* utf8)
{
    // The raw local bytes win; the UTF-8 form is used only when libarchive has no local one, and
    // with neither the name is empty.
    if (local)
        return QFile::decodeName(local);
    return utf8 ? QString::fromUtf8(utf8) : QString();
}

QString archiveError(struct archive* archive)
{
    const char* text = archive_error_string(archive);
    return QStringLiteral("Failed to read the package: ") + QString::fromLocal8Bit(text ? text : "unknown error");
}

} // namespace

TarHeaderReader::TarHeaderReader(Source source)
    : m_archive(archive_read_new())
    , m_source(std::move(source))
{
    archive_read_support_format_tar(m_archive);
    // Opening already pulls the first bytes, so readPiece can run inside this constructor and
    // needs m_source set by then. libarchive keeps the pointer to this object, which must
    // therefore stay at its address.
    if (archive_read_open(m_archive, this, nullptr, &TarHeaderReader::readPiece, nullptr) != ARCHIVE_OK)
        m_openError = m_sourceError.isEmpty() ? archiveError(m_archive) : m_sourceError;
}

TarHeaderReader::TarHeaderReader(const QString& compressedFile)
    : m_archive(archive_read_new())
{
    archive_read_support_format_tar(m_archive);
    archive_read_support_filter_all(m_archive);
    if (archive_read_open_filename(m_archive, QFile::encodeName(compressedFile).constData(), FILE_BLOCK_SIZE) != ARCHIVE_OK)
        m_openError = archiveError(m_archive);
}

TarHeaderReader::~TarHeaderReader()
{
    archive_read_free(m_archive);
}

long TarHeaderReader::readPiece(struct archive* archive, void* self, const void** buffer)
{
    auto* reader = static_cast<TarHeaderReader*>(self);
    const Result<BytePiece> piece = reader->m_source();
    if (!piece.ok) {
        reader->m_sourceError = piece.error;
        archive_set_error(archive, EIO, "%s", piece.error.toLocal8Bit().constData());
        return -1;
    }
    *buffer = piece.value.data;
    // The bytes are not copied: the piece must stay valid until libarchive asks for the next one.
    // A size of 0 tells it the stream has ended.
    return long(piece.value.size);
}

Result<Option<PackageMember>> TarHeaderReader::next()
{
    if (!m_openError.isEmpty())
        return errorResult(m_openError);
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(m_archive, &entry);
    if (status == ARCHIVE_EOF)
        return valueResult(Option<PackageMember>());
    // A warning still comes with a usable entry; every other status ends in an error.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
        return errorResult(m_sourceError.isEmpty() ? archiveError(m_archive) : m_sourceError);

    PackageMember member;
    member.type = memberType(entry);
    member.size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    member.name = decodedName(archive_entry_pathname(entry), archive_entry_pathname_utf8(entry));
    if (member.type == QLatin1Char('h'))
        member.linkTarget = decodedName(archive_entry_hardlink(entry), archive_entry_hardlink_utf8(entry));
    // Either bit is enough: mode 04755 gives true, 0755 gives false.
    member.setId = (archive_entry_mode(entry) & (S_ISUID | S_ISGID)) != 0;
    return valueResult(Option<PackageMember>(member));
}
