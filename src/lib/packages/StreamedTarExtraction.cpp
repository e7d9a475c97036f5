/*
 * Unpacks a package by running tar as a child process and feeding it a newly written archive over
 * a socket, one member at a time. For each member, run() takes the header from the reader, has the
 * check judge it and the plan give it a path, and only then passes header and data to the writer.
 * A refusal or a reading error kills tar and returns that error; reading errors also set
 * m_packageUnreadable. Success needs a clean end of the package and a tar that exits with code 0
 * in time. Entries that tar unpacked before a failure are not removed here.
 */
#include "packages/StreamedTarExtraction.h"

#include "foundation/ChildProcess.h"
#include "packages/PackageMemberCheck.h"
#include "packages/PackageTreePlan.h"
#include "packages/TarStreamWriter.h"
#include "packages/ToolErrorText.h"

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
        // Close-on-exec keeps our end out of the child: a tar holding a copy of it would never see
        // the end of its input.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return;
        m_ours = ends[0];
        m_theirs = ends[1];
        // The result is not checked: a smaller buffer only makes writes wait sooner.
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
        // Lets run() close this end early and the destructor call this again without closing a
        // reused descriptor number.
        m_theirs = -1;
    }
    void setTimeout(qint64 ms)
    {
        // 1500 ms becomes 1 s and 500000 µs. The limit holds for each blocking send, not for the
        // whole stream; run() keeps the total with its own clock.
        timeval limit { time_t(ms / 1000), suseconds_t((ms % 1000) * 1000) };
        ::setsockopt(m_ours, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    // False when tar stopped reading: it ended, or did not read in time.
    bool send(const char* data, size_t size)
    {
        size_t left = size;
        // A stream socket may take only part of the bytes, so the rest is offered again until none
        // is left.
        while (left > 0) {
            const ssize_t sent = ::send(m_ours, data, left, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0) {
                // An expired SO_SNDTIMEO shows as EAGAIN. Other errors, such as EPIPE, mean that
                // tar has gone, and its exit status then tells why.
                m_timedOut = errno == EAGAIN || errno == EWOULDBLOCK;
                return false;
            }
            data += sent;
            left -= size_t(sent);
        }
        return true;
    }
    // Gives tar its end of input while our descriptor stays open until the destructor.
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

namespace {

// Follows a file's data along its regions as the reader hands it over.
class RegionFollower {
public:
    explicit RegionFollower(const QVector<TarDataRegion>& regions)
        : m_regions(regions)
    {
    }

    // Takes a piece only if it starts where the last one ended and fits in the current region.
    // With regions of 100 bytes at 0 and 50 at 4096, the pieces (0, 60), (60, 40) and (4096, 50)
    // pass, but (60, 50) does not, as only 40 bytes are left in the first region.
    bool accepts(qint64 offset, size_t size)
    {
        // A loop rather than a single step, so that regions of length 0 are passed over too.
        while (m_region < m_regions.size() && m_done == m_regions.at(m_region).length) {
            ++m_region;
            m_done = 0;
        }
        if (m_region == m_regions.size())
            return false;
        const TarDataRegion& region = m_regions.at(m_region);
        if (offset != region.offset + m_done || qint64(size) > region.length - m_done)
            return false;
        m_done += qint64(size);
        return true;
    }

private:
    // A reference, so the member that owns the regions must outlive the follower.
    const QVector<TarDataRegion>& m_regions;
    int m_region = 0;
    qint64 m_done = 0;
};

} // namespace

Result<void> StreamedTarExtraction::run(const TarMemberReader::Source& package, PackageMemberCheck& check, PackageTreePlan& plan)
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
    // Closed once tar has started with it: while we held a copy, a send to a tar that has ended
    // would not fail.
    stream.closeTheirs();
    if (!started)
        return errorResult(process.errorString());
    QElapsedTimer clock;
    clock.start();
    stream.setTimeout(m_timeoutMs);
    // Waits after the kill, so that tar writes nothing more once run() has returned.
    const auto stopTool = [&process](const Result<void>& verdict) {
        process.kill();
        process.waitForFinished(-1);
        return verdict;
    };

    TarStreamWriter writer([&stream](const char* data, size_t size) { return stream.send(data, size); });
    TarMemberReader reader(package);
    int members = 0;
    bool toolStopped = false;
    while (!toolStopped) {
        const Result<std::optional<TarMember>> next = reader.next();
        if (!next.ok) {
            m_packageUnreadable = true;
            return stopTool(errorResult(next.error));
        }
        if (!next.value.has_value())
            break;
        // A copy, because the plan's path replaces the package's before the header is written.
        TarMember member = *next.value;
        const Result<void> accepted = check.add(member.judged);
        if (!accepted.ok)
            return stopTool(accepted);
        // Counts members that passed the check, including those the plan places nowhere;
        // refuseIfEmpty() is asked separately further down.
        ++members;
        // The link path goes to the plan only for type 'h'; for other types it stays as read.
        const Result<QByteArray> placed
            = plan.place(member.judged, member.path, member.judged.type == QLatin1Char('h') ? &member.linkPath : nullptr);
        if (!placed.ok)
            return stopTool(errorResult(placed.error));
        // What lands nowhere is not handed on; its data is skipped.
        if (placed.value.isEmpty())
            continue;
        member.path = placed.value;
        toolStopped = !writer.writeHeader(member);
        // Only type '-' carries data here; for the others the header is the whole member.
        if (toolStopped || member.judged.type != QLatin1Char('-'))
            continue;

        RegionFollower follower(member.regions);
        qint64 written = 0;
        bool beyondRegions = false;
        // Returning false ends the reading early, and the two flags keep the reason for the checks
        // below. The region is checked before the bytes go to tar, so none from outside the
        // regions are handed on.
        const Result<void> read = reader.readData([&](qint64 offset, const char* data, size_t size) {
            beyondRegions = !follower.accepts(offset, size);
            if (beyondRegions)
                return false;
            written += qint64(size);
            toolStopped = !writer.writeData(data, size);
            return !toolStopped;
        });
        if (!read.ok) {
            m_packageUnreadable = true;
            return stopTool(errorResult(read.error));
        }
        if (beyondRegions)
            return stopTool(check.refuse(QStringLiteral("the member '%1' holds data beyond its size").arg(member.judged.name)));
        // A member of 100 bytes that yields 60 ends early. The count means this only while tar
        // still reads, since a stopped tar cuts it short as well.
        if (!toolStopped && written != member.judged.size) {
            m_packageUnreadable = true;
            return stopTool(errorResult(QStringLiteral("Failed to read the package: the member '%1' ends early").arg(member.judged.name)));
        }
        toolStopped = toolStopped || !writer.endMember();
    }

    if (!toolStopped) {
        if (members == 0)
            return stopTool(check.refuse(QStringLiteral("it holds no member")));
        const Result<void> placedAny = plan.refuseIfEmpty();
        if (!placedAny.ok)
            return stopTool(placedAny);
        // What follows the end (padding, the gzip trailer) is read to the
        // end, so a damaged package fails here; only zero bytes may follow.
        const Result<bool> onlyZeros = reader.onlyZerosFollow();
        if (!onlyZeros.ok) {
            m_packageUnreadable = true;
            return stopTool(errorResult(onlyZeros.error));
        }
        if (!onlyZeros.value)
            return stopTool(check.refuse(QStringLiteral("it holds data after the end of its archive")));
        // Comes after the checks on the package's end, each of which returns before this point on
        // failure.
        writer.finish();
    }
    // Without this tar could go on waiting for input, and the wait below would use up the time
    // left.
    stream.finish();

    // The time is shared with the feeding: of 60000 ms, 45000 already used leave 15000. It stops
    // at 0 because -1 is what the unlimited waits pass.
    const qint64 remainingMs = qMax<qint64>(0, m_timeoutMs - clock.elapsed());
    if (stream.timedOut() || !process.waitForFinished(int(remainingMs))) {
        process.kill();
        process.waitForFinished(-1);
        return errorResult(QStringLiteral("Extracting the package took too long"));
    }
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return valueResult();
    // The exit code means something only after a normal exit; otherwise the process's own error
    // text is used.
    const QString error = process.exitStatus() == QProcess::NormalExit
        ? QStringLiteral("Process exit code: ") + QString::number(process.exitCode())
        : process.errorString();
    // Holds what tar wrote to standard error; if it cannot be opened, the reason is passed on as
    // empty.
    QFile errors(m_errorFile);
    return errorResult(ToolErrorText::withReason(error, errors.open(QIODevice::ReadOnly) ? errors.readAll() : QByteArray()));
}
