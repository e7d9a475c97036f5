#pragma once

#include <QChar>
#include <QString>

// One member of a package archive, as read from its header or listing.
struct PackageMember {
    QChar type; // '-' file, 'd' folder, 'l' symbolic link, 'h' hard link, others special
    qint64 size = 0;
    QString name;
    QString linkTarget; // of a hard link
    bool setId = false; // a set-user-id or set-group-id bit in its mode
};
