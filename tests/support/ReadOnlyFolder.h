#pragma once

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <unistd.h>

// Makes folders read-only for the life of the object. The superuser ignores
// permission bits, so a test running as root also acts as an unprivileged user
// meanwhile; the folder's parents must then be searchable by everyone.
// isEffective() tells whether writes into the folders now really fail.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& path)
        : ReadOnlyFolder(QStringList { path })
    {
    }

    explicit ReadOnlyFolder(const QStringList& paths)
        : m_paths(paths)
    {
        for (const QString& path : m_paths) {
            m_permissions.append(QFile::permissions(path));
            QFile::setPermissions(path,
                QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                    | QFileDevice::ExeOther);
        }
        if (geteuid() == 0) {
            m_droppedGroup = setegid(UNPRIVILEGED_ID) == 0;
            m_droppedRoot = m_droppedGroup && seteuid(UNPRIVILEGED_ID) == 0;
        }
        m_effective = geteuid() != 0;
    }

    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    ~ReadOnlyFolder()
    {
        if (m_droppedRoot && seteuid(0) != 0)
            return;
        if (m_droppedGroup && setegid(0) != 0)
            return;
        for (int i = 0; i < m_paths.size(); ++i)
            QFile::setPermissions(m_paths.at(i), m_permissions.at(i));
    }

    bool isEffective() const { return m_effective; }

private:
    // The conventional "nobody" user and group.
    static constexpr unsigned UNPRIVILEGED_ID = 65534;

    QStringList m_paths;
    QList<QFile::Permissions> m_permissions;
    bool m_droppedGroup = false;
    bool m_droppedRoot = false;
    bool m_effective = false;
};

// Lets every user search `path`, so that ReadOnlyFolder can act as an
// unprivileged user below it.
inline void makeReachable(const QString& path)
{
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOther | QFileDevice::ReadOther);
}
