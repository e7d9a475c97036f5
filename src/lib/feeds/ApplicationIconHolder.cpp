#include "feeds/ApplicationIconHolder.h"

#include "foundation/Constants.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QReadLocker>
#include <QRegularExpression>
#include <QWriteLocker>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace {

const QString ICON_ID_PREFIX = QStringLiteral("qrc://icon/");

// The page's scheme serves stored bytes under this type. Only a plain image
// type passes through: anything else (a page, a script, a type with odd
// characters) is served as opaque bytes, so a feed can never plant a
// document in the page's origin.
std::string servedMediaType(const QString& declared)
{
    static const QRegularExpression imageType(QStringLiteral("\\Aimage/[A-Za-z0-9!#$&^_.+-]+\\z"));
    if (imageType.match(declared).hasMatch())
        return declared.toStdString();
    return "application/octet-stream";
}

// The SHA-256 id of a text fed in parts. OpenSSL's digest uses the
// processor's SHA instructions where there are any; where it cannot start,
// Qt's digest (the same value, slower) does the work. A digest that fails
// half-way gives no id.
class IconIdDigest {
public:
    IconIdDigest()
        : m_context(EVP_MD_CTX_new(), &EVP_MD_CTX_free)
    {
        m_useOpenssl = m_context && EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) == 1;
    }

    void add(const char* data, int size)
    {
        if (!m_useOpenssl)
            m_fallback.addData(data, size);
        else if (EVP_DigestUpdate(m_context.get(), data, static_cast<size_t>(size)) != 1)
            m_failed = true;
    }
    void add(const QByteArray& bytes) { add(bytes.constData(), bytes.size()); }

    // The text's UTF-8 form, converted a piece at a time instead of as one
    // copy of the whole (data URLs can be long), by Qt's converter, whose
    // fast path takes a run of ASCII many characters at a time.
    void addUtf8(const QString& text)
    {
        constexpr int PIECE = 16384;
        for (int from = 0; from < text.size();) {
            int length = std::min(PIECE, text.size() - from);
            // A surrogate pair stays in one piece.
            if (from + length < text.size() && text.at(from + length - 1).isHighSurrogate())
                --length;
            add(QStringView(text).mid(from, length).toUtf8());
            from += length;
        }
    }

    QString id()
    {
        if (!m_useOpenssl)
            return ICON_ID_PREFIX + QString::fromLatin1(m_fallback.result().toHex());
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (m_failed || EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1) {
            qCritical() << "Cannot compute an icon id";
            return QString();
        }
        return ICON_ID_PREFIX + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_context;
    bool m_useOpenssl = false;
    bool m_failed = false;
    QCryptographicHash m_fallback { QCryptographicHash::Sha256 };
};

// The icon a "data:<type>;base64,<payload>" URL carries; an empty one for
// any other text.
IconInfo decodedIcon(const IconDataUrl& held)
{
    if (held.isDecoded()) {
        const QByteArray bytes = held.decodedBytes();
        return IconInfo { bytes, bytes.size(), servedMediaType(held.mediaType()) };
    }
    const QRegularExpressionMatch match = dataUrlRegex.match(held.text());
    if (!match.hasMatch())
        return IconInfo();
    IconInfo icon;
    // Characters outside Latin-1 become '?': like their UTF-8 bytes, no
    // Base64 digit, so skipped either way.
    icon.data = QByteArray::fromBase64(match.capturedRef(2).toLatin1());
    icon.size = icon.data.size();
    icon.mimeType = servedMediaType(match.captured(1));
    return icon;
}

} // namespace

ApplicationIconHolder& ApplicationIconHolder::getInstance()
{
    static ApplicationIconHolder instance;
    return instance;
}

QString ApplicationIconHolder::getIconId(const QString& dataUrl)
{
    IconIdDigest digest;
    digest.addUtf8(dataUrl);
    return digest.id();
}

QString ApplicationIconHolder::storeIcon(const QString& dataUrl) { return storeDataUrl(IconDataUrl::fromText(dataUrl)); }

QString ApplicationIconHolder::storeIcon(const QCborValue& dataUrl)
{
    if (!dataUrl.isString())
        return QString();
    return storeDataUrl(IconDataUrl::fromText(dataUrl.toString()));
}

QString ApplicationIconHolder::storeDataUrl(const IconDataUrl& dataUrl) { return store(dataUrl, false); }

QString ApplicationIconHolder::useDataUrl(const IconDataUrl& dataUrl) { return store(dataUrl, true); }

QString ApplicationIconHolder::store(const IconDataUrl& dataUrl, bool counted)
{
    if (dataUrl.isEmpty())
        return QString();
    IconIdDigest digest;
    digest.add(dataUrl.utf8());
    const QString id = digest.id();
    if (id.isEmpty())
        return id;
    if (!counted) {
        QReadLocker locker(&m_lock);
        const auto entry = m_icons.constFind(id);
        if (entry != m_icons.constEnd() && entry->kept)
            return id;
    }
    QWriteLocker locker(&m_lock);
    auto entry = m_icons.find(id);
    if (entry == m_icons.end()) {
        entry = m_icons.insert(id, Entry { dataUrl, IconInfo() });
        m_dataUrls.insert(dataUrl);
    }
    if (counted)
        ++entry->users;
    else
        entry->kept = true;
    return id;
}

IconDataUrl ApplicationIconHolder::sharedDataUrl(const IconDataUrl& dataUrl) const
{
    QReadLocker locker(&m_lock);
    const auto known = m_dataUrls.constFind(dataUrl);
    return known == m_dataUrls.constEnd() ? dataUrl : *known;
}

bool ApplicationIconHolder::useIcon(const QString& id)
{
    QWriteLocker locker(&m_lock);
    const auto entry = m_icons.find(id);
    if (entry == m_icons.end())
        return false;
    ++entry->users;
    return true;
}

void ApplicationIconHolder::releaseIcon(const QString& id)
{
    QWriteLocker locker(&m_lock);
    const auto entry = m_icons.find(id);
    if (entry == m_icons.end() || entry->users == 0)
        return;
    if (--entry->users == 0 && !entry->kept) {
        if (!entry->dataUrl.isNull())
            m_dataUrls.remove(entry->dataUrl);
        m_icons.erase(entry);
    }
}

QString ApplicationIconHolder::storeIcon(const QByteArray& bytes, const QString& mediaType)
{
    IconIdDigest digest;
    digest.add(QByteArrayLiteral("data:"));
    digest.addUtf8(mediaType);
    digest.add(QByteArrayLiteral(";base64,"));
    digest.add(bytes.toBase64());
    const QString id = digest.id();
    if (id.isEmpty())
        return id;
    QWriteLocker locker(&m_lock);
    auto entry = m_icons.find(id);
    if (entry == m_icons.end())
        entry = m_icons.insert(id, Entry { IconDataUrl(), IconInfo { bytes, bytes.size(), servedMediaType(mediaType) } });
    entry->kept = true;
    return id;
}

IconInfo ApplicationIconHolder::getIcon(const QString& id) const
{
    IconDataUrl dataUrl;
    {
        QReadLocker locker(&m_lock);
        const auto entry = m_icons.constFind(id);
        if (entry == m_icons.constEnd())
            return IconInfo();
        if (entry->dataUrl.isNull())
            return entry->icon;
        dataUrl = entry->dataUrl;
    }
    // Decoded outside the lock; of two threads decoding the same icon the
    // first stores it (equal URLs, equal bytes).
    const IconInfo icon = decodedIcon(dataUrl);
    QWriteLocker locker(&m_lock);
    const auto entry = m_icons.find(id);
    // Dropped meanwhile: its last user is gone.
    if (entry == m_icons.end())
        return icon;
    if (!entry->dataUrl.isNull()) {
        entry->icon = icon;
        m_dataUrls.remove(entry->dataUrl);
        entry->dataUrl = IconDataUrl();
    }
    return entry->icon;
}
