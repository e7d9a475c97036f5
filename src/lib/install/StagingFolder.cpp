#include "install/StagingFolder.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

namespace {

// Gives the owner every permission on each folder below `path`, before
// reading it: folders a package left without write or search permission
// keep their entries from being removed. Links are never followed.
void openUp(const QByteArray& path)
{
    struct stat status;
    if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return;
    if ((status.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(path.constData(), (status.st_mode & 07777) | S_IRWXU);
    DIR* folder = ::opendir(path.constData());
    if (!folder)
        return;
    while (const dirent* entry = ::readdir(folder)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != ".." && (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN))
            openUp(path + '/' + name);
    }
    ::closedir(folder);
}

} // namespace

StagingFolder::StagingFolder(const QString& targetPath)
    : m_folder(targetPath + QLatin1Char('/') + namePrefix() + QStringLiteral("XXXXXX"))
{
    m_valid = m_folder.isValid() && QDir().mkdir(tree());
}

StagingFolder::~StagingFolder()
{
    if (m_folder.isValid() && !m_folder.remove()) {
        openUp(QFile::encodeName(m_folder.path()));
        m_folder.remove();
    }
}
