#pragma once

#include <QChar>
#include <QString>

// One member of a package archive, as read from its header or listing.
struct PackageMember {
    QChar type; // '-' file, 'd' folder, 'l' symbolic link, 'h' hard link, others special
    qint64 size = 0;
    QString name;
    QString linkTarget; // of a link
    bool setId = false; // a set-user-id or set-group-id bit in its mode
    // Why the reader distrusts the member (other readers may take it
    // differently, or the program cannot hold it); the check refuses it.
    QString flaw;
};
