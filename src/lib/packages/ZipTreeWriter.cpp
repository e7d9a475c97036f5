#include "packages/ZipTreeWriter.h"

#include "foundation/FileDescriptor.h"
#include "foundation/ParallelFor.h"
#include "packages/PackageMemberCheck.h"
#include "packages/ZipFormat.h"
#include "packages/ZipMemberReader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Beyond this many threads the files of one package come no faster: their
// folders' locks and the disk are the limit.
constexpr int MAX_THREADS = 8;
// The fewest members a thread takes at a time: neighbours in the archive
// share folders.
constexpr int MEMBERS_PER_TAKE = 16;
// Below this, one thread is as fast as several.
constexpr int MEMBERS_FOR_THREADS = 256;
// A link's target is a path.
constexpr qint64 MAX_LINK_TARGET = 4095;

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

int depthOf(const QByteArray& path) { return int(path.count('/')); }

// The first failure of any thread; the others stop at their next member.
class FirstFailure {
public:
    void set(const QString& error)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_error.isEmpty())
            m_error = error;
        m_failed.store(true, std::memory_order_relaxed);
    }
    bool failed() const { return m_failed.load(std::memory_order_relaxed); }
    QString error() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_error;
    }

private:
    mutable std::mutex m_mutex;
    QString m_error;
    std::atomic<bool> m_failed { false };
};

using Times = std::array<timespec, 2>;

// What the threads share while they write one package.
struct Writing {
    const QVector<ZipEntry>& entries;
    const PackageMemberCheck& check;
    const StagingTree& tree;
    const mode_t umask;
    const int threads;
    std::atomic<int> next { 0 };
    FirstFailure failure;
    std::vector<Times> folderTimes; // by entry, for the folders
};

QString readFailure(
    const Writing& writing, const ZipEntry& entry, ZipMemberReader::Ending ending, const ZipMemberReader& reader, int writeError)
{
    switch (ending) {
    case ZipMemberReader::BEYOND_STATED_SIZE:
        return writing.check
            .refuse(
                QStringLiteral("the member '%1' unpacks to more than the %2 bytes it states").arg(entry.judged.name).arg(entry.judged.size))
            .error;
    case ZipMemberReader::DAMAGED:
        return ZipFormat::unreadable(reader.damage());
    case ZipMemberReader::STOPPED:
    case ZipMemberReader::WHOLE:
        break;
    }
    return QStringLiteral("Failed to write the member '%1': %2").arg(entry.judged.name, systemError(writeError));
}

// One file: created new, filled with no more than its member states, given
// its mode and times.
void writeFile(Writing& writing, ZipMemberReader& reader, const ZipEntry& entry)
{
    if (!reader.readHeader(entry)) {
        writing.failure.set(ZipFormat::unreadable(reader.damage()));
        return;
    }
    const int fd = writing.tree.createFile(entry.planned, mode_t(entry.mode));
    if (fd < 0) {
        writing.failure.set(QStringLiteral("Failed to create the member '%1': %2").arg(entry.judged.name, systemError(errno)));
        return;
    }
    int writeError = 0;
    const ZipMemberReader::Ending ending = reader.readData(entry, [fd, &writeError](const char* data, size_t size) {
        while (size > 0) {
            const ssize_t written = ::write(fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                writeError = written < 0 ? errno : EIO;
                return false;
            }
            data += written;
            size -= size_t(written);
        }
        return true;
    });
    // The mode is given again only where the umask took bits from it.
    if (ending == ZipMemberReader::WHOLE) {
        const bool modeGiven = (mode_t(entry.mode) & writing.umask) == 0 || ::fchmod(fd, mode_t(entry.mode)) == 0;
        if (!modeGiven || ::futimens(fd, reader.times()) != 0)
            writeError = errno;
    }
    if (::close(fd) != 0 && writeError == 0)
        writeError = errno;
    if (ending == ZipMemberReader::WHOLE && writeError != 0)
        writing.failure.set(readFailure(writing, entry, ZipMemberReader::STOPPED, reader, writeError));
    else if (ending != ZipMemberReader::WHOLE)
        writing.failure.set(readFailure(writing, entry, ending, reader, writeError));
}

void writeFolder(Writing& writing, ZipMemberReader& reader, const ZipEntry& entry, int index, StagingTree::HeldParent& held)
{
    if (!reader.readHeader(entry)) {
        writing.failure.set(ZipFormat::unreadable(reader.damage()));
        return;
    }
    writing.folderTimes[size_t(index)] = Times { reader.times()[0], reader.times()[1] };
    if (!writing.tree.makeFolder(entry.planned, held))
        writing.failure.set(QStringLiteral("Failed to create the folder '%1': %2").arg(entry.judged.name, systemError(errno)));
}

// The next run of members for a thread: a share of what is left that
// shrinks as the end nears. The first runs lie far apart in the archive, so
// the threads work in different folders rather than wait on each other's
// folder locks.
std::pair<int, int> takeMembers(Writing& writing)
{
    const int count = writing.entries.size();
    int first = writing.next.load(std::memory_order_relaxed);
    int take = 0;
    do {
        if (first >= count)
            return { count, count };
        take = qMax(MEMBERS_PER_TAKE, (count - first) / (2 * writing.threads));
    } while (!writing.next.compare_exchange_weak(first, first + take, std::memory_order_relaxed));
    return { first, qMin(count, first + take) };
}

// Where the data of the members [first, end) ends when they lie one after
// another in the package, as packers write them; else 0.
qint64 runEnd(const QVector<ZipEntry>& entries, int first, int end)
{
    if (end >= entries.size())
        return 0;
    for (int index = first + 1; index <= end; ++index) {
        if (entries.at(index).localHeaderOffset <= entries.at(index - 1).localHeaderOffset)
            return 0;
    }
    return entries.at(end).localHeaderOffset;
}

// A thread's share: runs of neighbouring members until none is left. Links
// wait for the end.
void writeMembers(Writing& writing, int packageFd, qint64 packageSize)
{
    ZipMemberReader reader(packageFd, packageSize);
    // Neighbouring folders share their parent.
    StagingTree::HeldParent held;
    while (!writing.failure.failed()) {
        const auto [first, end] = takeMembers(writing);
        if (first == end)
            return;
        reader.readAheadTo(runEnd(writing.entries, first, end));
        for (int index = first; index < end && !writing.failure.failed(); ++index) {
            const ZipEntry& entry = writing.entries.at(index);
            if (entry.planned.isEmpty())
                continue;
            if (entry.judged.type == QLatin1Char('d'))
                writeFolder(writing, reader, entry, index, held);
            else if (entry.judged.type == QLatin1Char('-'))
                writeFile(writing, reader, entry);
        }
    }
}

Result<void> writeLink(Writing& writing, ZipMemberReader& reader, const ZipEntry& entry)
{
    if (entry.judged.size > MAX_LINK_TARGET)
        return writing.check.refuse(
            QStringLiteral("the link '%1' states a target of %2 bytes").arg(entry.judged.name).arg(entry.judged.size));
    if (!reader.readHeader(entry))
        return errorResult(ZipFormat::unreadable(reader.damage()));
    QByteArray target;
    const ZipMemberReader::Ending ending = reader.readData(entry, [&target](const char* data, size_t size) {
        target.append(data, int(size));
        return true;
    });
    if (ending != ZipMemberReader::WHOLE)
        return errorResult(readFailure(writing, entry, ending, reader, 0));
    if (target.isEmpty() || target.contains('\0'))
        return writing.check.refuse(QStringLiteral("the link '%1' has no valid target").arg(entry.judged.name));
    if (!writing.tree.makeLink(target, entry.planned))
        return errorResult(QStringLiteral("Failed to create the link '%1': %2").arg(entry.judged.name, systemError(errno)));
    return valueResult();
}

// Deepest first, so that a folder that takes away its own search or write
// permission does so only after everything below it is done. A folder that
// keeps the mode it was made with gets its times through its parent, held
// open for its siblings.
Result<void> finishFolders(Writing& writing)
{
    struct Folder {
        int index;
        int depth;
    };
    std::vector<Folder> folders;
    for (int index = 0; index < writing.entries.size(); ++index) {
        const ZipEntry& entry = writing.entries.at(index);
        if (entry.judged.type == QLatin1Char('d') && !entry.planned.isEmpty())
            folders.push_back(Folder { index, depthOf(entry.planned) });
    }
    std::stable_sort(folders.begin(), folders.end(), [](const Folder& a, const Folder& b) { return a.depth > b.depth; });
    const mode_t made = 0777 & ~writing.umask;
    StagingTree::HeldParent held;
    for (const Folder& folder : folders) {
        const ZipEntry& entry = writing.entries.at(folder.index);
        const timespec* times = writing.folderTimes[size_t(folder.index)].data();
        bool changed = false;
        if (mode_t(entry.mode) == made) {
            changed = writing.tree.setTimes(entry.planned, times, held);
        } else {
            const FileDescriptor opened(writing.tree.openFolder(entry.planned));
            const int fd = opened.get();
            changed = fd >= 0 && ::fchmod(fd, mode_t(entry.mode)) == 0 && ::futimens(fd, times) == 0;
        }
        const int error = errno;
        if (!changed)
            return errorResult(
                QStringLiteral("Failed to set the mode and times of the folder '%1': %2").arg(entry.judged.name, systemError(error)));
    }
    return valueResult();
}

} // namespace

ZipTreeWriter::ZipTreeWriter(int packageFd, qint64 packageSize, const QString& root, mode_t umask)
    : m_packageFd(packageFd)
    , m_packageSize(packageSize)
    , m_root(root)
    , m_umask(umask)
    , m_tree(root)
{
}

int ZipTreeWriter::threadCount()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int available = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
    return qBound(1, available, MAX_THREADS);
}

Result<void> ZipTreeWriter::write(const QVector<ZipEntry>& entries, const PackageMemberCheck& check)
{
    if (!m_tree.isValid())
        return errorResult(QStringLiteral("Failed to open ") + m_root);
    const int threads = entries.size() < MEMBERS_FOR_THREADS ? 1 : threadCount();
    Writing writing { entries, check, m_tree, m_umask, threads, {}, {}, std::vector<Times>(size_t(entries.size())) };
    // Each thread takes members until none are left.
    ParallelFor::run(threads, [&writing, this](int) { writeMembers(writing, m_packageFd, m_packageSize); });
    if (writing.failure.failed())
        return errorResult(writing.failure.error());

    ZipMemberReader reader(m_packageFd, m_packageSize);
    for (const ZipEntry& entry : entries) {
        if (entry.judged.type != QLatin1Char('l') || entry.planned.isEmpty())
            continue;
        const Result<void> linked = writeLink(writing, reader, entry);
        if (!linked.ok)
            return linked;
    }
    return finishFolders(writing);
}
