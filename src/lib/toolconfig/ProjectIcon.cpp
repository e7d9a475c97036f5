/*
 * Holds an icon as a pointer to one immutable block, so copying an icon copies only the pointer.
 * The block is in one of two forms, told apart by whether its text is empty: bytes with a media
 * type, or text kept verbatim. The data URL is built anew for byte icons, while the registry id is
 * made on first request and then shared by the copies.
 */
#include "toolconfig/ProjectIcon.h"

#include "feeds/ApplicationIconHolder.h"
#include "foundation/LazyValue.h"

namespace {

const QString DATA_PREFIX = QStringLiteral("data:");
const QString BASE64_MARK = QStringLiteral(";base64,");

} // namespace

// Either bytes with their media type, or a text that is no data URL; the id
// is made on first use (registering twice stores the icon once).
class ProjectIcon::Shared : public QSharedData {
public:
    Shared(const QByteArray& bytes, const QString& mediaType, const QString& text)
        : bytes(bytes)
        , mediaType(mediaType)
        , text(text)
    {
    }

    QString registeredId() const
    {
        // The lambda runs on the first call only; later calls, also through other copies of the
        // icon, get the stored id.
        return m_id.get([this] {
            ApplicationIconHolder& holder = ApplicationIconHolder::getInstance();
            return text.isEmpty() ? holder.storeIcon(bytes, mediaType) : holder.storeIcon(text);
        });
    }

    const QByteArray bytes;
    const QString mediaType;
    const QString text;

private:
    LazyValue<QString> m_id;
};

ProjectIcon::ProjectIcon() = default;

ProjectIcon::ProjectIcon(Shared* shared)
    : m_shared(shared)
{
}

// Defaulted here and not in the header, because copying and destroying the shared pointer need the
// complete Shared type.
ProjectIcon::ProjectIcon(const ProjectIcon& other) = default;
ProjectIcon& ProjectIcon::operator=(const ProjectIcon& other) = default;
ProjectIcon::~ProjectIcon() = default;

ProjectIcon ProjectIcon::fromBytes(const QByteArray& bytes, const QString& mediaType)
{
    return ProjectIcon(new Shared(bytes, mediaType, QString()));
}

ProjectIcon ProjectIcon::fromUrl(const QString& url)
{
    if (url.isEmpty())
        return ProjectIcon();
    const int mark = url.indexOf(BASE64_MARK);
    // For "data:image/png;base64,AAAA" the mark is at 14, so the type is the 9 characters from 5
    // and the payload starts at 22. With no type the mark is at 5 and the URL stays text.
    if (url.startsWith(DATA_PREFIX) && mark > DATA_PREFIX.size()) {
        const QString mediaType = url.mid(DATA_PREFIX.size(), mark - DATA_PREFIX.size());
        const QByteArray payload = url.midRef(mark + BASE64_MARK.size()).toLatin1();
        // Strict decoding refuses stray characters instead of skipping them. A payload of "QQ"
        // stays text too, since its byte encodes as "QQ==".
        const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
        // Only a URL that its bytes give back exactly keeps its id as bytes.
        if (!mediaType.contains(QLatin1Char(';')) && decoded && decoded.decoded.toBase64() == payload)
            return fromBytes(decoded.decoded, mediaType);
    }
    return ProjectIcon(new Shared(QByteArray(), QString(), url));
}

bool ProjectIcon::isEmpty() const { return !m_shared; }

QString ProjectIcon::dataUrl() const
{
    if (!m_shared)
        return QString();
    if (!m_shared->text.isEmpty())
        return m_shared->text;
    return DATA_PREFIX + m_shared->mediaType + BASE64_MARK + QString::fromLatin1(m_shared->bytes.toBase64());
}

QString ProjectIcon::registeredId() const { return m_shared ? m_shared->registeredId() : QString(); }

bool ProjectIcon::operator==(const ProjectIcon& other) const
{
    // Copies share the block, and two empty icons are both null, so neither case compares bytes.
    if (m_shared == other.m_shared)
        return true;
    if (!m_shared || !other.m_shared)
        return false;
    return m_shared->bytes == other.m_shared->bytes && m_shared->mediaType == other.m_shared->mediaType
        && m_shared->text == other.m_shared->text;
}
