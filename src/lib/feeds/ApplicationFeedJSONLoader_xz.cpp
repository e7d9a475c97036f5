#include "feeds/ApplicationFeedJSONLoader.h"

#include "foundation/CompanionThread.h"

#include <QDebug>

#include <lzma.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// The decoder must take a 64 MiB dictionary and refuse the next larger one
// (96 MiB; an LZMA2 dictionary is 2^n or 3 * 2^(n-1) bytes). liblzma counts
// its own state on top of the dictionary, so the limit leaves room for it.
constexpr uint64_t DICTIONARY_LIMIT = uint64_t(1) << 26;
constexpr uint64_t DECODER_MEMORY_LIMIT = DICTIONARY_LIMIT + (uint64_t(8) << 20);

// A feed's JSON is held in memory whole; a stream that expands past this is
// refused instead of exhausting memory.
constexpr qint64 MAX_OUTPUT_SIZE = qint64(256) << 20;
constexpr qint64 MIN_OUTPUT_CAPACITY = 65536;
// The output is handed to the decoder in pieces of this size as their pages
// are made present.
constexpr qint64 PREFAULT_CHUNK = qint64(512) << 10;
// The most a decoder that is followed writes before it tells its observer.
constexpr qint64 OBSERVED_PIECE = qint64(512) << 10;
// Enough for the index of a stream of thousands of blocks; a larger one
// only loses its size hint.
constexpr uint64_t INDEX_MEMORY_LIMIT = uint64_t(1) << 20;

// Memory at least this large is asked of the system in huge pages where it
// offers them (transparent huge pages on request): on virtual machines every
// first touch of a small page costs more than decoding the bytes on it, and
// a huge page is one fault for 512 of them.
constexpr size_t HUGE_PAGE_SIZE = size_t(2) << 20;
constexpr size_t HUGE_PAGE_MINIMUM = 2 * HUGE_PAGE_SIZE;

// Page arithmetic works on addresses; this names the memory at one again.
void* atAddress(uintptr_t address)
{
    return reinterpret_cast<void*>(address); // NOLINT(performance-no-int-to-ptr): an address inside memory already held
}

// Asks for huge pages for the whole huge pages inside [begin, begin + size);
// without them (not offered, not at hand) the memory stays in small pages.
void adviseHugePages(void* begin, size_t size)
{
#ifdef MADV_HUGEPAGE
    const uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + HUGE_PAGE_SIZE - 1) & ~uintptr_t(HUGE_PAGE_SIZE - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(begin) + size) & ~uintptr_t(HUGE_PAGE_SIZE - 1);
    if (last > first)
        static_cast<void>(madvise(atAddress(first), last - first, MADV_HUGEPAGE));
#else
    Q_UNUSED(begin)
    Q_UNUSED(size)
#endif
}

// The decoder's own allocations: its dictionary (up to the 64 MiB allowed)
// is written once through like the output, so it gets huge pages too; the
// rest comes from malloc. The decoder writes no more of its dictionary than
// the stream decodes to, so a small stream keeps small pages: a huge page
// would be cleared whole for the few kilobytes it holds. One decoder on one
// thread uses it at a time.
class DecoderMemory {
public:
    explicit DecoderMemory(bool hugePages)
        : m_hugePages(hugePages)
    {
        m_allocator = { &allocate, &release, this };
    }
    ~DecoderMemory()
    {
        for (const Mapping& mapping : m_mappings)
            munmap(mapping.base, mapping.length);
    }
    DecoderMemory(const DecoderMemory&) = delete;
    DecoderMemory& operator=(const DecoderMemory&) = delete;

    const lzma_allocator* allocator() const { return &m_allocator; }

private:
    struct Mapping {
        void* aligned;
        void* base;
        size_t length;
    };

    static void* allocate(void* opaque, size_t count, size_t size)
    {
        auto* self = static_cast<DecoderMemory*>(opaque);
        if (size != 0 && count > std::numeric_limits<size_t>::max() / size)
            return nullptr;
        const size_t bytes = count * size;
        if (!self->m_hugePages || bytes < HUGE_PAGE_MINIMUM || bytes > std::numeric_limits<size_t>::max() - HUGE_PAGE_SIZE)
            return std::malloc(bytes == 0 ? 1 : bytes);
        // Room to start on a huge page's boundary.
        const size_t length = bytes + HUGE_PAGE_SIZE;
        void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            return std::malloc(bytes);
        void* aligned = atAddress((reinterpret_cast<uintptr_t>(base) + HUGE_PAGE_SIZE - 1) & ~uintptr_t(HUGE_PAGE_SIZE - 1));
        adviseHugePages(aligned, bytes);
        self->m_mappings.push_back({ aligned, base, length });
        return aligned;
    }

    static void release(void* opaque, void* pointer)
    {
        auto* self = static_cast<DecoderMemory*>(opaque);
        const auto mapping
            = std::find_if(self->m_mappings.begin(), self->m_mappings.end(), [pointer](const Mapping& m) { return m.aligned == pointer; });
        if (mapping == self->m_mappings.end()) {
            std::free(pointer);
            return;
        }
        munmap(mapping->base, mapping->length);
        self->m_mappings.erase(mapping);
    }

    const bool m_hugePages;
    lzma_allocator m_allocator {};
    std::vector<Mapping> m_mappings;
};

QString errorText(lzma_ret code)
{
    switch (code) {
    case LZMA_MEM_ERROR:
        return QStringLiteral("Memory allocation failed");
    case LZMA_MEMLIMIT_ERROR:
        return QStringLiteral("Memory usage limit reached");
    case LZMA_FORMAT_ERROR:
        return QStringLiteral("Not a .xz file");
    case LZMA_OPTIONS_ERROR:
        return QStringLiteral("Unsupported options in the .xz headers");
    case LZMA_DATA_ERROR:
    case LZMA_BUF_ERROR:
        return QStringLiteral("File is corrupt");
    default:
        return QStringLiteral("Unexpected outcome");
    }
}

// The checks the program has always verified itself; for any other check the
// user is warned that integrity is not verified by that check.
bool isVerifiedCheck(lzma_check check) { return check == LZMA_CHECK_NONE || check == LZMA_CHECK_CRC32 || check == LZMA_CHECK_CRC64; }

// The size the stream's index records for its whole content, read from the
// footer at the end of data; nothing when data does not end with an .xz
// stream (trailing bytes, padding, damage). Only a hint for the first
// allocation: the decoder checks the index against the blocks it decoded,
// and the bytes at the end may belong to a later stream than the first.
std::optional<qint64> indexedSize(const QByteArray& data)
{
    const auto* const end = reinterpret_cast<const uint8_t*>(data.constData()) + data.size();
    if (data.size() < 2 * LZMA_STREAM_HEADER_SIZE)
        return std::nullopt;
    lzma_stream_flags footer;
    if (lzma_stream_footer_decode(&footer, end - LZMA_STREAM_HEADER_SIZE) != LZMA_OK)
        return std::nullopt;
    if (footer.backward_size > lzma_vli(data.size() - 2 * LZMA_STREAM_HEADER_SIZE))
        return std::nullopt;
    lzma_index* index = nullptr;
    uint64_t memoryLimit = INDEX_MEMORY_LIMIT;
    size_t position = 0;
    const size_t indexSize = size_t(footer.backward_size);
    if (lzma_index_buffer_decode(&index, &memoryLimit, nullptr, end - LZMA_STREAM_HEADER_SIZE - indexSize, &position, indexSize) != LZMA_OK)
        return std::nullopt;
    const lzma_vli size = lzma_index_uncompressed_size(index);
    lzma_index_end(index, nullptr);
    return qint64(qMin(size, lzma_vli(MAX_OUTPUT_SIZE)));
}

// The decoder writes straight into the one output array. One byte of room
// past the recorded size lets the end of the stream be seen without growing;
// a stream without a usable index starts from a guess and doubles.
qint64 initialCapacity(const QByteArray& data, const std::optional<qint64>& recorded)
{
    const qint64 guess = recorded ? *recorded : qMax(MIN_OUTPUT_CAPACITY, qint64(data.size()) * 4);
    return qMin(guess + 1, MAX_OUTPUT_SIZE + 1);
}

// Makes the pages of a large output present on another thread, ahead of the
// decoder that fills it: on virtual machines the first write to a page can
// cost more than decoding the bytes on it. The decoder writes only below the
// frontier handed out here and the helper touches only above it, so the two
// never meet on a byte. Where the system cannot populate pages ahead, no
// helper runs and the whole output is the decoder's at once.
class PagePrefaulter {
public:
    PagePrefaulter(char* begin, qint64 size)
        : m_begin(begin)
        , m_size(size)
        , m_ready(qMin(PREFAULT_CHUNK, size))
    {
#ifdef MADV_POPULATE_WRITE
        // The decoder takes the first chunk itself while the helper starts.
        if (size > 2 * PREFAULT_CHUNK)
            m_thread.start([this] { run(); });
#endif
        if (!m_thread.isStarted())
            m_ready = size;
    }

    ~PagePrefaulter() { stop(); }

    PagePrefaulter(const PagePrefaulter&) = delete;
    PagePrefaulter& operator=(const PagePrefaulter&) = delete;

    // The end of the part the decoder may write, once it lies past offset;
    // unbounded once stopped.
    qint64 readyPast(qint64 offset)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stopped || m_ready > offset; });
        return m_stopped ? std::numeric_limits<qint64>::max() : m_ready;
    }

    void stop()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

private:
    void run()
    {
        for (qint64 offset = PREFAULT_CHUNK; offset < m_size; offset += PREFAULT_CHUNK) {
            const qint64 end = qMin(offset + PREFAULT_CHUNK, m_size);
            const bool touched = touch(m_begin + offset, m_begin + end);
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stopped)
                    return;
                m_ready = touched ? end : m_size;
            }
            m_changed.notify_all();
            if (!touched)
                return;
        }
    }

    // Populating makes the pages present and writable without changing a
    // byte; reading the first byte of each page that starts in the range
    // then maps it for this process's threads as well.
    static bool touch(char* begin, char* end)
    {
#ifdef MADV_POPULATE_WRITE
        const auto pageSize = uintptr_t(sysconf(_SC_PAGESIZE));
        const uintptr_t first = reinterpret_cast<uintptr_t>(begin) & ~(pageSize - 1);
        const uintptr_t last = (reinterpret_cast<uintptr_t>(end) + pageSize - 1) & ~(pageSize - 1);
        if (madvise(atAddress(first), size_t(last - first), MADV_POPULATE_WRITE) != 0)
            return false;
        for (uintptr_t page = first < reinterpret_cast<uintptr_t>(begin) ? first + pageSize : first;
             page < reinterpret_cast<uintptr_t>(end); page += pageSize)
            static_cast<void>(*static_cast<const volatile unsigned char*>(atAddress(page)));
        return true;
#else
        Q_UNUSED(begin)
        Q_UNUSED(end)
        return false;
#endif
    }

    char* const m_begin;
    const qint64 m_size;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_ready;
    bool m_stopped = false;
    CompanionThread m_thread;
};

// Tells the observer (if any) that the buffer moves or is given up, once.
void release(DecodedTextObserver*& observer)
{
    if (observer)
        observer->released();
    observer = nullptr;
}

Result<QByteArray> decodeXZ(
    lzma_stream* stream, const QByteArray& data, const std::optional<qint64>& recorded, DecodedTextObserver* observer)
{
    stream->next_in = reinterpret_cast<const uint8_t*>(data.constData());
    stream->avail_in = size_t(data.size());

    QByteArray output(int(initialCapacity(data, recorded)), Qt::Uninitialized);
    if (output.size() >= qint64(HUGE_PAGE_MINIMUM))
        adviseHugePages(output.data(), size_t(output.size()));
    PagePrefaulter prefaulter(output.data(), output.size());
    stream->next_out = reinterpret_cast<uint8_t*>(output.data());
    stream->avail_out = 0;

    lzma_ret code;
    for (;;) {
        if (stream->avail_out == 0) {
            const qint64 used = qint64(stream->total_out);
            if (used == output.size()) {
                // Room for at most one byte past the bound: that byte tells a
                // stream that ends exactly at the bound from one that goes on.
                prefaulter.stop();
                release(observer);
                output.resize(int(qMin(qMax(used * 2, MIN_OUTPUT_CAPACITY), MAX_OUTPUT_SIZE + 1)));
                stream->next_out = reinterpret_cast<uint8_t*>(output.data()) + used;
            }
            qint64 end = qMin(prefaulter.readyPast(used), qint64(output.size()));
            // An observer hears of the text a piece at a time.
            if (observer)
                end = qMin(end, used + OBSERVED_PIECE);
            stream->avail_out = size_t(end - used);
        }
        code = lzma_code(stream, LZMA_FINISH);
        if (stream->total_out > uint64_t(MAX_OUTPUT_SIZE)) {
            release(observer);
            return errorResult(errorText(LZMA_MEMLIMIT_ERROR));
        }
        if (observer)
            observer->decoded(output.constData(), qint64(stream->total_out));
        if (code == LZMA_OK)
            continue;
        if (code == LZMA_GET_CHECK) {
            if (!isVerifiedCheck(lzma_get_check(stream)))
                qWarning() << "Unsupported check; not verifying file integrity";
            continue;
        }
        if (code == LZMA_UNSUPPORTED_CHECK) {
            qWarning() << "Unsupported check; not verifying file integrity";
            continue;
        }
        break;
    }

    prefaulter.stop();
    release(observer);
    if (code != LZMA_STREAM_END)
        return errorResult(errorText(code));
    const int produced = int(stream->total_out);
    output.resize(produced);
    // A hint from a later stream may have reserved far more than was used.
    if (output.capacity() - produced > produced / 8 + 4096)
        output.squeeze();
    return valueResult(output);
}

} // namespace

Result<QByteArray> ApplicationFeedJSONLoader::extractXZ(const QByteArray& data, DecodedTextObserver* observer) const
{
    // Without a recorded size the stream may be large.
    const std::optional<qint64> recorded = indexedSize(data);
    DecoderMemory memory(!recorded || *recorded >= qint64(HUGE_PAGE_MINIMUM));
    lzma_stream stream = LZMA_STREAM_INIT;
    stream.allocator = memory.allocator();
    // Without LZMA_CONCATENATED decoding ends with the first stream; bytes
    // after it are ignored.
    if (lzma_stream_decoder(&stream, DECODER_MEMORY_LIMIT, LZMA_TELL_ANY_CHECK | LZMA_TELL_UNSUPPORTED_CHECK) != LZMA_OK) {
        release(observer);
        return errorResult("Memory allocation failed");
    }
    std::unique_ptr<lzma_stream, decltype(&lzma_end)> guard(&stream, &lzma_end);
    return decodeXZ(&stream, data, recorded, observer);
}
