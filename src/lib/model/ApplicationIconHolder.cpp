#include "model/ApplicationIconHolder.h"

#include "foundation/Constants.h"

#include <QCryptographicHash>
#include <QReadLocker>
#include <QRegularExpression>
#include <QWriteLocker>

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

} // namespace

ApplicationIconHolder& ApplicationIconHolder::getInstance()
{
    static ApplicationIconHolder instance;
    return instance;
}

QString ApplicationIconHolder::getIconId(const QString& dataUrl)
{
    const QByteArray digest = QCryptographicHash::hash(dataUrl.toUtf8(), QCryptographicHash::Sha256);
    return ICON_ID_PREFIX + QString::fromLatin1(digest.toHex());
}

QString ApplicationIconHolder::storeIcon(const QString& dataUrl)
{
    if (dataUrl.isEmpty())
        return QString();
    const QString id = getIconId(dataUrl);

    // Check, decode and insert as one unit, so an icon is stored once even
    // when two threads register it at the same time.
    QWriteLocker locker(&m_lock);
    if (m_icons.contains(id))
        return id;
    const QRegularExpressionMatch match = dataUrlRegex.match(dataUrl);
    if (!match.hasMatch())
        return id;
    IconInfo icon;
    icon.data = QByteArray::fromBase64(match.captured(2).toUtf8());
    icon.size = icon.data.size();
    icon.mimeType = servedMediaType(match.captured(1));
    m_icons.insert(id, icon);
    return id;
}

IconInfo ApplicationIconHolder::getIcon(const QString& id) const
{
    QReadLocker locker(&m_lock);
    return m_icons.value(id);
}
