#pragma once

#include <QDebug>
#include <QJsonObject>
#include <QString>

// How stable a release is: the lower the order value, the more stable.
class ApplicationQuality {
public:
    explicit ApplicationQuality(const QJsonObject& object = QJsonObject());

    QString name() const;
    int getQualityOrder() const;
    bool isValid() const;
    // True when this quality is strictly more stable than the other.
    bool isBetterThan(const ApplicationQuality& other) const;
    // Qualities are the same level when their orders match; names do not count.
    bool operator==(const ApplicationQuality& other) const;
    bool operator!=(const ApplicationQuality& other) const { return !(*this == other); }
    QJsonObject toJson() const;

private:
    QJsonObject m_object;
};

QDebug operator<<(QDebug debug, const ApplicationQuality& quality);
