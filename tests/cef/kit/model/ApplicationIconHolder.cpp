/*
 * Keeps decoded icons under an address derived from their data URL, for lookup by that address;
 * one lock guards the table.
 */
#include "model/ApplicationIconHolder.h"

#include <QCryptographicHash>
#include <QRegularExpression>

ApplicationIconHolder& ApplicationIconHolder::getInstance()
{
    static ApplicationIconHolder holder;
    return holder;
}

QString ApplicationIconHolder::getIconId(const QString& dataUrl) const
{
    return QStringLiteral("qrc://icon/")
        + QString::fromLatin1(QCryptographicHash::hash(dataUrl.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString ApplicationIconHolder::storeIcon(const QString& dataUrl)
{
    if (dataUrl.isEmpty())
        return QString();
    const QString id = getIconId(dataUrl);
    // Taken for writing before the lookup, so that no other thread can insert between check and
    // insert.
    QWriteLocker lock(&m_lock);
    if (m_icons.contains(id))
        return id;
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("data:([^;]+);base64,(.*)")).match(dataUrl);
    // The caller still gets an id, but nothing is stored and getIcon returns size 0 for it.
    if (!match.hasMatch())
        return id;
    IconInfo info;
    info.data = QByteArray::fromBase64(match.captured(2).toUtf8());
    info.size = info.data.size();
    info.mimeType = match.captured(1).toStdString();
    m_icons.insert(id, info);
    return id;
}

IconInfo ApplicationIconHolder::getIcon(const QString& id) const
{
    QReadLocker lock(&m_lock);
    // Returns a copy, which stays valid after the lock is released.
    return m_icons.value(id);
}
