/*
 * Computes several digests of a file while its bytes pass by, sparing a second read. Pieces go
 * through add in order, seal finishes the digests and ties them to the file on disk, and digestOf
 * hands them out while that file looks unchanged. Any failure sets m_broken for good, after which
 * digestOf returns no value.
 */
#include "install/StreamedDigests.h"

#include <QByteArray>
#include <QFileInfo>

#include <openssl/evp.h>

#include <algorithm>

struct StreamedDigests::Context {
    const EVP_MD* algorithm = nullptr;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context { EVP_MD_CTX_new(), &EVP_MD_CTX_free };
};

StreamedDigests::StreamedDigests(const QList<const EVP_MD*>& algorithms)
{
    for (const EVP_MD* algorithm : algorithms) {
        // Digests are stored by algorithm type, so a repeated algorithm would only hash the same
        // bytes twice.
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

StreamedDigests::~StreamedDigests() = default;

bool StreamedDigests::FileIdentity::operator==(const FileIdentity& other) const
{
    return path == other.path && size == other.size && modified == other.modified;
}

Option<StreamedDigests::FileIdentity> StreamedDigests::identityOf(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink())
        return optionNoValue();
    return FileIdentity { info.absoluteFilePath(), info.size(), info.lastModified() };
}

void StreamedDigests::add(qint64 position, const char* data, qint64 size)
{
    if (m_broken || m_sealed.present)
        return;
    // Pieces must join without gap or overlap: after 100 bytes the next position must be 100. A
    // restart at 0 breaks the digests too.
    if (position != m_length || size < 0) {
        m_broken = true;
        return;
    }
    for (const std::unique_ptr<Context>& context : m_contexts) {
        if (EVP_DigestUpdate(context->context.get(), data, size_t(size)) != 1) {
            m_broken = true;
            return;
        }
    }
    m_length += size;
}

void StreamedDigests::seal(const QString& path)
{
    if (m_sealed.present)
        return;
    const Option<FileIdentity> identity = identityOf(path);
    // Bytes on disk that were not seen (or seen bytes that are not there)
    // leave the digests to a reading of the file.
    if (m_broken || !identity.present || identity.get().size != m_length) {
        m_broken = true;
        return;
    }
    for (const std::unique_ptr<Context>& context : m_contexts) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context->context.get(), digest, &length) != 1) {
            m_broken = true;
            // Drops digests finished before the failure, so no partial set remains.
            m_digests.clear();
            return;
        }
        m_digests.insert(EVP_MD_get_type(context->algorithm),
            QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex()));
    }
    // Set last: its presence marks the digests as complete, and makes further add and seal calls
    // do nothing.
    m_sealed = identity;
}

Option<QString> StreamedDigests::digestOf(const EVP_MD* algorithm, const QString& path) const
{
    if (m_broken || !m_sealed.present || !m_digests.contains(EVP_MD_get_type(algorithm)))
        return optionNoValue();
    const Option<FileIdentity> identity = identityOf(path);
    // A changed path, size or modification time withholds the digest; the content itself is not
    // read again.
    if (!identity.present || !(identity.get() == m_sealed.get()))
        return optionNoValue();
    return m_digests.value(EVP_MD_get_type(algorithm));
}
