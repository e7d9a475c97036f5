#pragma once

// Stand-in for the program's icon registry until it is on main; same names
// and behaviour for what the page scheme uses.
#include <QByteArray>
#include <QHash>
#include <QReadWriteLock>
#include <QString>

#include <string>

struct IconInfo {
    QByteArray data;
    int size = 0;
    std::string mimeType;
};

class ApplicationIconHolder {
public:
    static ApplicationIconHolder& getInstance();
    QString getIconId(const QString& dataUrl) const;
    QString storeIcon(const QString& dataUrl);
    IconInfo getIcon(const QString& id) const;

private:
    mutable QReadWriteLock m_lock;
    QHash<QString, IconInfo> m_icons;
};
