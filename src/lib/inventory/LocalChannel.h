#pragma once

#include <QDebug>
#include <QMetaType>
#include <QString>

// One installed line of one tool: a channel the program manages under its
// install root ("ch-N"), or the place of a tool installed outside the program.
class LocalChannel {
public:
    LocalChannel() = default;
    LocalChannel(bool detected, const QString& channelDirectory, const QString& applicationType, const QString& channelId);

    bool isDetected() const { return m_detected; }
    const QString& getApplicationType() const { return m_applicationType; }
    const QString& getChannelId() const { return m_channelId; }
    const QString& getChannelDirectory() const { return m_channelDirectory; }

    // Identity is the application type and the channel id only.
    bool operator==(const LocalChannel& other) const;
    bool operator!=(const LocalChannel& other) const { return !(*this == other); }

private:
    bool m_detected = false;
    QString m_applicationType;
    QString m_channelId;
    QString m_channelDirectory;
};

uint qHash(const LocalChannel& channel);
bool operator<(const LocalChannel& left, const LocalChannel& right);
QDebug operator<<(QDebug debug, const LocalChannel& channel);

Q_DECLARE_METATYPE(LocalChannel)
