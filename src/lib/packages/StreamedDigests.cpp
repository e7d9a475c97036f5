#include "packages/StreamedDigests.h"

#include "foundation/DownloadAction.h"

#include <QByteArray>
#include <QDebug>
#include <QFileInfo>

#include <openssl/evp.h>

#include <algorithm>

namespace {

// What may wait for the hashing thread: with more, the download waits. Two
// of a download's buffers are enough to keep both threads busy; every buffer
// more stays resident for the whole download, and the bytes it holds have
// left the caches by the time they are hashed or written.
constexpr qint64 MAX_QUEUED_BYTES = 2 * qint64(DownloadAction::WRITE_BLOCK_SIZE);

// The digests take their bytes in steps that stay in the first-level cache,
// and each step's successor is asked for from memory while the step is
// hashed. The pieces come fresh from another thread: hashed straight from
// memory they took about a fifth longer.
constexpr size_t HASH_STEP = size_t(16) * 1024;
constexpr size_t CACHE_LINE = 64;

void prefetch(const char* bytes, size_t size)
{
    for (size_t offset = 0; offset < size; offset += CACHE_LINE)
        __builtin_prefetch(bytes + offset, 0, 3);
}

} // namespace

struct StreamedDigests::Context {
    const EVP_MD* algorithm = nullptr;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context { EVP_MD_CTX_new(), &EVP_MD_CTX_free };
};

StreamedDigests::StreamedDigests(const QList<const EVP_MD*>& algorithms)
{
    for (const EVP_MD* algorithm : algorithms) {
        const bool known = std::any_of(m_contexts.begin(), m_contexts.end(),
            [algorithm](const std::unique_ptr<Context>& c) { return EVP_MD_get_type(c->algorithm) == EVP_MD_get_type(algorithm); });
        if (known)
            continue;
        auto context = std::make_unique<Context>();
        context->algorithm = algorithm;
        if (!context->context || EVP_DigestInit_ex(context->context.get(), algorithm, nullptr) != 1)
            m_broken = true;
        m_contexts.push_back(std::move(context));
    }
}

StreamedDigests::~StreamedDigests() { finishHashing(); }

bool StreamedDigests::FileIdentity::operator==(const FileIdentity& other) const
{
    return path == other.path && size == other.size && modified == other.modified;
}

std::optional<StreamedDigests::FileIdentity> StreamedDigests::identityOf(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink())
        return std::nullopt;
    return FileIdentity { info.absoluteFilePath(), info.size(), info.lastModified() };
}

void StreamedDigests::add(qint64 position, const QByteArray& bytes)
{
    if (m_broken || m_sealed.has_value() || m_contexts.empty())
        return;
    if (position != m_length) {
        m_broken = true;
        return;
    }
    if (bytes.isEmpty())
        return;
    if (!m_hashing.isStarted() && !m_closing && !m_hashing.start([this] { hashQueued(); })) {
        qWarning() << "No thread to take the digests while writing; the file will be read";
        m_broken = true;
        return;
    }
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_queuedBytes < MAX_QUEUED_BYTES; });
        m_queue.push_back(bytes);
        m_queuedBytes += bytes.size();
    }
    m_changed.notify_all();
    m_length += bytes.size();
}

void StreamedDigests::hashQueued()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_queue.empty() || m_closing; });
        if (m_queue.empty())
            return;
        QByteArray bytes = std::move(m_queue.front());
        m_queue.pop_front();
        const bool failed = m_hashFailed;
        lock.unlock();
        bool hashed = !failed;
        const char* data = bytes.constData();
        const size_t total = size_t(bytes.size());
        for (size_t offset = 0; hashed && offset < total; offset += HASH_STEP) {
            const size_t length = std::min(HASH_STEP, total - offset);
            const size_t next = offset + length;
            prefetch(data + next, std::min(HASH_STEP, total - next));
            for (const std::unique_ptr<Context>& context : m_contexts) {
                if (hashed)
                    hashed = EVP_DigestUpdate(context->context.get(), data + offset, length) == 1;
            }
        }
        const qint64 size = qint64(total);
        // Let go of the bytes before taking the lock again: their writer may
        // use the buffer again once the lock shows the room made.
        bytes = QByteArray();
        lock.lock();
        m_queuedBytes -= size;
        m_hashFailed = m_hashFailed || !hashed;
        m_changed.notify_all();
    }
}

void StreamedDigests::finishHashing()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    m_changed.notify_all();
    m_hashing.join();
}

void StreamedDigests::seal(const QString& path)
{
    if (m_sealed.has_value())
        return;
    finishHashing();
    const std::optional<FileIdentity> identity = identityOf(path);
    // Bytes on disk that were not seen (or seen bytes that are not there)
    // leave the digests to a reading of the file.
    if (m_broken || m_hashFailed || !identity.has_value() || identity->size != m_length) {
        m_broken = true;
        return;
    }
    for (const std::unique_ptr<Context>& context : m_contexts) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context->context.get(), digest, &length) != 1) {
            m_broken = true;
            m_digests.clear();
            return;
        }
        m_digests.insert(EVP_MD_get_type(context->algorithm),
            QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex()));
    }
    m_sealed = identity;
}

QList<int> StreamedDigests::algorithms() const
{
    QList<int> types;
    for (const std::unique_ptr<Context>& context : m_contexts)
        types.append(EVP_MD_get_type(context->algorithm));
    return types;
}

std::optional<QString> StreamedDigests::digestOf(const EVP_MD* algorithm, const QString& path) const
{
    if (m_broken || !m_sealed.has_value() || !m_digests.contains(EVP_MD_get_type(algorithm)))
        return std::nullopt;
    const std::optional<FileIdentity> identity = identityOf(path);
    if (!identity.has_value() || !(*identity == *m_sealed))
        return std::nullopt;
    return m_digests.value(EVP_MD_get_type(algorithm));
}
