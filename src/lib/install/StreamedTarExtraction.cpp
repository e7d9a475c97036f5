#include "install/StreamedTarExtraction.h"

#include "foundation/ChildProcess.h"
#include "install/GzipFileStream.h"
#include "install/TarHeaderReader.h"
#include "install/ToolErrorText.h"

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Room for tar to read ahead while the next piece is decompressed.
constexpr int SEND_BUFFER_SIZE = 1 << 20;

// One end of a socket pair: unlike a pipe, a write to a tar that has gone
// raises no SIGPIPE, and a stalled tar times the write out.
class StreamToTool {
public:
    StreamToTool()
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return;
        m_ours = ends[0];
        m_theirs = ends[1];
        const int size = SEND_BUFFER_SIZE;
        ::setsockopt(m_ours, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    ~StreamToTool()
    {
        closeTheirs();
        if (m_ours >= 0)
            ::close(m_ours);
    }
    StreamToTool(const StreamToTool&) = delete;
    StreamToTool& operator=(const StreamToTool&) = delete;

    bool isValid() const { return m_ours >= 0; }
    int theirs() const { return m_theirs; }
    void closeTheirs()
    {
        if (m_theirs >= 0)
            ::close(m_theirs);
        m_theirs = -1;
    }
    void setTimeout(qint64 ms)
    {
        timeval limit { time_t(ms / 1000), suseconds_t((ms % 1000) * 1000) };
        ::setsockopt(m_ours, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    // False when tar stopped reading: it ended, or did not read in time.
    bool send(const QByteArray& bytes)
    {
        const char* data = bytes.constData();
        size_t left = size_t(bytes.size());
        while (left > 0) {
            const ssize_t sent = ::send(m_ours, data, left, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0) {
                m_timedOut = errno == EAGAIN || errno == EWOULDBLOCK;
                return false;
            }
            data += sent;
            left -= size_t(sent);
        }
        return true;
    }
    void finish() { ::shutdown(m_ours, SHUT_WR); }
    bool timedOut() const { return m_timedOut; }

private:
    int m_ours = -1;
    int m_theirs = -1;
    bool m_timedOut = false;
};

} // namespace

StreamedTarExtraction::StreamedTarExtraction(const QString& tar, const QStringList& arguments, const QString& errorFile, int timeoutMs)
    : m_tar(tar)
    , m_arguments(arguments)
    , m_errorFile(errorFile)
    , m_timeoutMs(timeoutMs)
{
}

Result<void> StreamedTarExtraction::run(GzipFileStream& package, const MemberCheck& check)
{
    StreamToTool stream;
    if (!stream.isValid())
        return errorResult(QStringLiteral("Failed to start tar: no socket for its input"));
    ChildProcess process(true);
    process.setStandardInputDescriptor(stream.theirs());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(m_errorFile);
    process.start(m_tar, m_arguments);
    const bool started = process.waitForStarted(-1);
    stream.closeTheirs();
    if (!started)
        return errorResult(process.errorString());
    QElapsedTimer clock;
    clock.start();
    stream.setTimeout(m_timeoutMs);

    // A piece goes to tar when the reader asks for the next one: by then
    // every header that began in it has been read and judged.
    QByteArray held;
    bool toolStopped = false;
    const auto handOver = [&] {
        toolStopped = toolStopped || !stream.send(held);
        held.clear();
    };
    TarHeaderReader reader([&]() -> Result<BytePiece> {
        handOver();
        const Result<BytePiece> piece = package.next();
        if (piece.ok)
            held = QByteArray::fromRawData(piece.value.data, int(piece.value.size));
        return piece;
    });

    Result<void> verdict;
    while (verdict.ok && !toolStopped) {
        const Result<Option<PackageMember>> member = reader.next();
        if (!member.ok) {
            m_packageUnreadable = true;
            verdict = errorResult(member.error);
        } else if (!member.value.present) {
            break;
        } else {
            verdict = check(member.value.value);
        }
    }
    if (!verdict.ok) {
        process.kill();
        process.waitForFinished(-1);
        return verdict;
    }

    // The rest of the stream after the end of the archive still goes to tar,
    // which reads to the end as it does from gzip; its last piece also
    // carries the gzip checksum, so a damaged package fails here too.
    while (!toolStopped) {
        handOver();
        const Result<BytePiece> piece = package.next();
        if (!piece.ok) {
            m_packageUnreadable = true;
            process.kill();
            process.waitForFinished(-1);
            return errorResult(piece.error);
        }
        if (piece.value.size == 0)
            break;
        held = QByteArray::fromRawData(piece.value.data, int(piece.value.size));
    }
    stream.finish();

    const qint64 remainingMs = qMax<qint64>(0, m_timeoutMs - clock.elapsed());
    if (stream.timedOut() || !process.waitForFinished(int(remainingMs))) {
        process.kill();
        process.waitForFinished(-1);
        return errorResult(QStringLiteral("Extracting the package took too long"));
    }
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return valueResult();
    const QString error = process.exitStatus() == QProcess::NormalExit
        ? QStringLiteral("Process exit code: ") + QString::number(process.exitCode())
        : process.errorString();
    QFile errors(m_errorFile);
    return errorResult(ToolErrorText::withReason(error, errors.open(QIODevice::ReadOnly) ? errors.readAll() : QByteArray()));
}
