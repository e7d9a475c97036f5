#pragma once

#include <QFile>
#include <QString>

#include <unistd.h>

// Makes a folder read-only for the life of the object. The superuser ignores
// permission bits, so a test running as root also acts as an unprivileged user
// meanwhile; the folder's parents must then be searchable by everyone.
// isEffective() tells whether writes into the folder now really fail.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& path)
        : m_path(path)
        , m_permissions(QFile::permissions(path))
    {
        QFile::setPermissions(m_path,
            QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                | QFileDevice::ExeOther);
        if (geteuid() == 0)
            m_droppedRoot = setegid(UNPRIVILEGED_ID) == 0 && seteuid(UNPRIVILEGED_ID) == 0;
        m_effective = geteuid() != 0;
    }

    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    ~ReadOnlyFolder()
    {
        if (m_droppedRoot && (seteuid(0) != 0 || setegid(0) != 0))
            return;
        QFile::setPermissions(m_path, m_permissions);
    }

    bool isEffective() const { return m_effective; }

private:
    // The conventional "nobody" user and group.
    static constexpr unsigned UNPRIVILEGED_ID = 65534;

    QString m_path;
    QFile::Permissions m_permissions;
    bool m_droppedRoot = false;
    bool m_effective = false;
};

// Lets every user search `path`, so that ReadOnlyFolder can act as an
// unprivileged user below it.
inline void makeReachable(const QString& path)
{
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOther | QFileDevice::ReadOther);
}
