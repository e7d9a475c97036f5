/*
 * Turns the recent-projects XML into a map from raw path to open time, built in the constructor
 * and only read afterwards. Missing elements need no checks: Qt's null elements yield null
 * children and empty lists, so the loops simply do not run.
 */
#include "toolconfig/RecentProjectOpenTimes.h"

#include <QDebug>
#include <QDomElement>
#include <QDomNodeList>
#include <QThread>

namespace {

// Searches the document at any depth and returns a null element when there is no such option.
QDomElement additionalInfoOf(const QDomDocument& document)
{
    const QDomNodeList options = document.elementsByTagName(QStringLiteral("option"));
    for (int i = 0; i < options.size(); ++i) {
        const QDomElement option = options.at(i).toElement();
        if (option.attribute(QStringLiteral("name")) == QLatin1String("additionalInfo"))
            return option;
    }
    return QDomElement();
}

std::optional<QDateTime> recordedTimeOf(const QDomElement& entry)
{
    const QDomElement metaInfo
        = entry.firstChildElement(QStringLiteral("value")).firstChildElement(QStringLiteral("RecentProjectMetaInfo"));
    const QDomNodeList options = metaInfo.elementsByTagName(QStringLiteral("option"));
    for (int i = 0; i < options.size(); ++i) {
        const QDomElement option = options.at(i).toElement();
        if (option.attribute(QStringLiteral("name")) != QLatin1String("projectOpenTimestamp"))
            continue;
        const QString value = option.attribute(QStringLiteral("value"));
        bool ok = false;
        const qint64 milliseconds = value.toLongLong(&ok, 10);
        if (ok)
            return QDateTime::fromMSecsSinceEpoch(milliseconds);
        // An unreadable number is logged and the loop goes on, so a later timestamp option of the
        // same entry can still count.
        qDebug().noquote() << QThread::currentThreadId() << "Failed to parse project open timestamp" << value;
    }
    return std::nullopt;
}

} // namespace

RecentProjectOpenTimes::RecentProjectOpenTimes(const QDomDocument& document)
{
    const QDomNodeList entries
        = additionalInfoOf(document).firstChildElement(QStringLiteral("map")).elementsByTagName(QStringLiteral("entry"));
    for (int i = 0; i < entries.size(); ++i) {
        const QDomElement entry = entries.at(i).toElement();
        if (!entry.hasAttribute(QStringLiteral("key")))
            continue;
        const QString key = entry.attribute(QStringLiteral("key"));
        // The first entry of a key wins even when it has no usable time; a later duplicate does
        // not fill the gap.
        if (!m_times.contains(key))
            m_times.insert(key, recordedTimeOf(entry));
    }
}

// An unknown path yields a default-constructed optional, so callers cannot tell it from an entry
// without a time.
std::optional<QDateTime> RecentProjectOpenTimes::openTime(const QString& rawPath) const { return m_times.value(rawPath); }
