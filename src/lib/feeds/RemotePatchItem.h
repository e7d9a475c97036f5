#pragma once

#include <QDebug>
#include <QJsonObject>
#include <QString>

// One patch of a feed: turns an installed build of a tool into a later build
// of the same tool. The builds and the size are read once at construction;
// everything else stays in the object for the install pipeline.
class RemotePatchItem {
public:
    explicit RemotePatchItem(const QJsonObject& object = QJsonObject());

    QString getApplicationType() const;
    QString getBuildFrom() const { return m_buildFrom; }
    QString getBuildTo() const { return m_buildTo; }
    // Bytes; 64-bit, since chains are summed and compared with full packages.
    qint64 getDownloadSize() const { return m_size; }
    QString getDownloadUrl() const;
    QJsonObject toJson() const { return m_object; }
    bool isValid() const;

    bool operator==(const RemotePatchItem& other) const;
    bool operator!=(const RemotePatchItem& other) const { return !(*this == other); }
    // Oldest first: by the build patched, then by the build produced.
    static bool compareByVersion(const RemotePatchItem& a, const RemotePatchItem& b);

private:
    QJsonObject m_object;
    QString m_buildFrom;
    QString m_buildTo;
    qint64 m_size = 0;
};

QDebug operator<<(QDebug debug, const RemotePatchItem& patch);
