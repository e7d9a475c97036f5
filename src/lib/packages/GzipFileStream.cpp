/*
 * Inflates a gzip file through two fixed buffers, one for file bytes and one for output, which
 * z_stream points into. Each next() starts the output buffer afresh, which overwrites the piece
 * handed out before, and loops until some output, the end or an error comes. On the way
 * fillInput() reads more of the file, and startNextMember() gets past the end of a member.
 */
#include "packages/GzipFileStream.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int INPUT_SIZE = 1 << 20;
constexpr int OUTPUT_SIZE = 1 << 18;
// zlib's window size plus 16: a gzip header and trailer are expected.
constexpr int GZIP_WINDOW_BITS = 15 + 16;

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

} // namespace

GzipFileStream::GzipFileStream(const QString& path)
    : m_input(INPUT_SIZE, Qt::Uninitialized)
    , m_output(OUTPUT_SIZE, Qt::Uninitialized)
{
    m_file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (m_file < 0) {
        m_openError = systemError();
        return;
    }
    // No input is set yet: avail_in is 0, so the first next() begins by reading the file.
    m_streamReady = inflateInit2(&m_stream, GZIP_WINDOW_BITS) == Z_OK;
}

GzipFileStream::~GzipFileStream()
{
    if (m_streamReady)
        inflateEnd(&m_stream);
    if (m_file >= 0)
        ::close(m_file);
}

bool GzipFileStream::startsLikeGzip(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(2) == QByteArrayLiteral("\x1f\x8b");
}

Result<void> GzipFileStream::fillInput()
{
    // A read interrupted by a signal is tried again. A short read is no end: only a count of 0 is.
    ssize_t count;
    do {
        count = ::read(m_file, m_input.data(), size_t(m_input.size()));
    } while (count < 0 && errno == EINTR);
    if (count < 0)
        return errorResult(QStringLiteral("Failed to read the package. ") + systemError());
    m_fileEnded = count == 0;
    m_stream.next_in = reinterpret_cast<Bytef*>(m_input.data());
    m_stream.avail_in = uInt(count);
    return valueResult();
}

// After a member: another member follows, or only zero bytes up to the end.
Result<void> GzipFileStream::startNextMember()
{
    // Zero bytes can run past one buffer, so the input is refilled until another byte or the end
    // of the file turns up.
    while (true) {
        while (m_stream.avail_in > 0 && *m_stream.next_in == 0) {
            ++m_stream.next_in;
            --m_stream.avail_in;
        }
        if (m_stream.avail_in > 0)
            break;
        const Result<void> filled = fillInput();
        if (!filled.ok)
            return filled;
        if (m_fileEnded) {
            m_finished = true;
            return valueResult();
        }
    }
    m_memberEnded = false;
    // The reset leaves next_in and avail_in alone, so bytes of the next member already read are
    // kept. If they are no gzip header, inflate() reports it.
    if (inflateReset(&m_stream) != Z_OK)
        return errorResult(QStringLiteral("Failed to decompress the package"));
    return valueResult();
}

Result<BytePiece> GzipFileStream::next()
{
    if (m_file < 0)
        return errorResult(QStringLiteral("Failed to open the package. ") + m_openError);
    if (!m_streamReady)
        return errorResult(QStringLiteral("Failed to decompress the package"));
    m_stream.next_out = reinterpret_cast<Bytef*>(m_output.data());
    m_stream.avail_out = uInt(m_output.size());
    // A full avail_out means that nothing has come out yet. Returning then would look like the end
    // of the stream, so a member without content just leads to another round.
    while (!m_finished && m_stream.avail_out == uInt(m_output.size())) {
        if (m_memberEnded) {
            const Result<void> started = startNextMember();
            if (!started.ok)
                return errorResult(started.error);
            continue;
        }
        if (m_stream.avail_in == 0) {
            const Result<void> filled = fillInput();
            if (!filled.ok)
                return errorResult(filled.error);
            // The file ended inside a member. An empty file ends here too, on the first call.
            if (m_fileEnded)
                return errorResult(QStringLiteral("The package ends before its compressed data"));
        }
        const int status = inflate(&m_stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            m_memberEnded = true;
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            return errorResult(
                QStringLiteral("Failed to decompress the package: ") + QString::fromLatin1(m_stream.msg ? m_stream.msg : "invalid data"));
        }
    }
    // With 200000 of the 262144 output bytes still free, the piece has 62144 bytes. Once finished,
    // all are free and the size is 0.
    return valueResult(BytePiece { m_output.constData(), size_t(m_output.size()) - m_stream.avail_out });
}
