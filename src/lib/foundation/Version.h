#pragma once

#include <QDebug>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVector>

// A version or build string split into comparable tokens. The one rule by
// which the program decides which of two builds is newer.
class Version {
public:
    explicit Version(const QString& text = QString());

    bool operator<(const Version& other) const;
    bool operator==(const Version& other) const;
    bool operator<=(const Version& other) const;

    // The first number of the text ("0" when the text does not start with one).
    QString majorVersion() const;
    QString toString() const;
    // The tokens' entries: a marker for each, and after the number marker the
    // number.
    QList<QVariant> entries() const;

private:
    QString m_text;
    // One number per entry that orders as the entries do, so that comparing
    // two versions (which sorting does many times per build) reads no QVariant.
    QVector<quint64> m_keys;
};

QDebug operator<<(QDebug debug, const Version& version);
