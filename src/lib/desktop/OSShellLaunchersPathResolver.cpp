#include "desktop/OSShellLaunchersPathResolver.h"

#include "foundation/OS.h"
#include "foundation/PathVariable.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUuid>

namespace {

bool isWriteableDir(const QString& dir)
{
    const QFileInfo info(dir);
    if (!info.isDir() || !info.isWritable())
        return false;
    // The permission bits can lie (read-only mounts, ACLs): only creating a
    // file proves the folder takes scripts.
    QFile probe(dir + QStringLiteral("/halvorn-ambrel-") + QUuid().toString());
    // A file already under the probe's name is left alone, content and all.
    if (probe.exists())
        return true;
    if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    probe.close();
    probe.remove();
    return true;
}

Option<QString> resolvePath(const QString& dir)
{
    qDebug() << "Checking path " << dir;
    if (isWriteableDir(dir)) {
        qInfo() << "[OSShellLinksPaths] Using " << dir << " to generate application scripts";
        return dir;
    }
    qInfo() << "[OSShellLinksPaths] Cannot access " << dir << " to generate application scripts";
    return optionNoValue();
}

QStringList candidateFolders()
{
    if (!OS::isLinux)
        return {};
    const QString home = QDir::homePath();
    return { home + QStringLiteral("/bin"), home + QStringLiteral("/.local/bin") };
}

} // namespace

OSShellLaunchersPathResolver::OSShellLaunchersPathResolver()
{
    Option<QString> chosen;
    for (const QString& candidate : candidateFolders()) {
        chosen = resolvePath(candidate);
        if (chosen.isPresent())
            break;
    }
    if (chosen.isPresent() && checkPATHVar(chosen.get())) {
        m_folder = chosen;
        return;
    }
    qInfo() << "[OSShellLinksPaths] Cannot select generate applications sctipt path. Giving up";
}

Option<QString> OSShellLaunchersPathResolver::resolveShellLinksTargetFolder() const { return m_folder; }
