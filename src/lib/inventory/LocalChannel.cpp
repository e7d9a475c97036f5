/*
 * Compares, hashes, orders and prints channels by application type and channel id alone, so two
 * objects that differ only in directory or detected flag act as one key in a container.
 */
#include "inventory/LocalChannel.h"

#include <QHash>

LocalChannel::LocalChannel(bool detected, const QString& channelDirectory, const QString& applicationType, const QString& channelId)
    : m_detected(detected)
    , m_applicationType(applicationType)
    , m_channelId(channelId)
    , m_channelDirectory(channelDirectory)
{
}

bool LocalChannel::operator==(const LocalChannel& other) const
{
    return m_applicationType == other.m_applicationType && m_channelId == other.m_channelId;
}

// Must not use a field that operator== ignores, or equal channels could get different hashes.
// Unsigned overflow simply wraps.
uint qHash(const LocalChannel& channel) { return qHash(channel.getApplicationType(), 0) * 2017u + qHash(channel.getChannelId(), 0); }

bool operator<(const LocalChannel& left, const LocalChannel& right)
{
    if (left.getApplicationType() != right.getApplicationType())
        return left.getApplicationType() < right.getApplicationType();
    return left.getChannelId() < right.getChannelId();
}

QDebug operator<<(QDebug debug, const LocalChannel& channel)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "local channel: app " << channel.getApplicationType() << " channel " << channel.getChannelId();
    return debug;
}
