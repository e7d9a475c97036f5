/*
 * Picks the folder for launch scripts while the object is constructed and keeps the result for
 * later queries. Candidates are probed in order by creating and deleting a file, and the search
 * stops at the first that accepts it. That folder must then pass the PATH check, or there is no
 * default folder at all.
 */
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

const QString PROBE_PREFIX = QStringLiteral("/halvorn-ambrel-");

bool isWriteableDir(const QString& dir, const OSShellLaunchersPathResolver::ProbeCreator& createProbe)
{
    const QFileInfo info(dir);
    if (!info.isDir() || !info.isWritable())
        return false;
    // The permission bits can lie (read-only mounts, ACLs): only creating a
    // file proves the folder takes scripts. A file already under the usual
    // probe name belongs to someone else; a fresh name is probed instead.
    QString probePath = dir + PROBE_PREFIX + QUuid().toString();
    // A default QUuid is the null one, so the first name is the same on each run; the replacement
    // is random. The link test catches dangling links, which exists does not see.
    if (QFileInfo::exists(probePath) || QFileInfo(probePath).isSymLink())
        probePath = dir + PROBE_PREFIX + QUuid::createUuid().toString();
    QFile probe(probePath);
    if (!createProbe(probe))
        return false;
    probe.close();
    probe.remove();
    return true;
}

std::optional<QString> resolvePath(const QString& dir, const OSShellLaunchersPathResolver::ProbeCreator& createProbe)
{
    qDebug() << "Checking path " << dir;
    if (isWriteableDir(dir, createProbe)) {
        qInfo() << "[OSShellLinksPaths] Using " << dir << " to generate application scripts";
        return dir;
    }
    qInfo() << "[OSShellLinksPaths] Cannot access " << dir << " to generate application scripts";
    return std::nullopt;
}

QStringList candidateFolders()
{
    // Other platforms have no candidates, so the constructor leaves the folder without a value
    // there.
    if (!OS::isLinux)
        return {};
    const QString home = QDir::homePath();
    return { home + QStringLiteral("/bin"), home + QStringLiteral("/.local/bin") };
}

} // namespace

// NewOnly makes the open fail if the file already exists, so a file that appeared after the name
// check is not truncated.
bool OSShellLaunchersPathResolver::createProbeFile(QFile& probe) { return probe.open(QIODevice::WriteOnly | QIODevice::NewOnly); }

OSShellLaunchersPathResolver::OSShellLaunchersPathResolver(const ProbeCreator& createProbe)
{
    std::optional<QString> chosen;
    for (const QString& candidate : candidateFolders()) {
        chosen = resolvePath(candidate, createProbe);
        if (chosen.has_value())
            break;
    }
    // Checked after the loop: if ~/bin is writable but fails here, ~/.local/bin is not tried.
    if (chosen.has_value() && checkPATHVar(*chosen)) {
        m_folder = chosen;
        return;
    }
    qInfo() << "[OSShellLinksPaths] Cannot select generate applications sctipt path. Giving up";
}

std::optional<QString> OSShellLaunchersPathResolver::resolveShellLinksTargetFolder() const { return m_folder; }
